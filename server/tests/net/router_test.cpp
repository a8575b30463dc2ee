#include <gtest/gtest.h>

#include "net/router.h"

namespace kavro::net {
namespace {

HttpRequest request(std::string method, std::string target, std::string body = {}, HeaderList headers = {}) {
  return {std::move(method), std::move(target), std::move(headers), std::move(body), "127.0.0.1"};
}

class RestRouterTest : public ::testing::Test {
 protected:
  RestRouterTest() {
    router_.set_authenticator([](std::string_view token) -> std::optional<Session> {
      if (token == "good-token") return Session{42, "dev", {}};
      return std::nullopt;
    });
    router_.add("GET", "/api/servers/:id/channels", [](RestRequest& r) {
      return make_json(200, {{"server", *r.id_param("id")}, {"user", r.session->user_id}});
    });
    router_.add("POST", "/api/notes", [](RestRequest& r) { return make_json(201, r.body); });
    router_.add(
        "GET", "/api/client/version",
        [](RestRequest& r) {
          return make_json(200, {{"signed_in", r.session.has_value()}});
        },
        Access::anonymous);
    router_.add(
        "GET", "/api/files/:name",
        [](RestRequest& r) {
          return make_json(200, {{"name", r.param("name")}});
        },
        Access::anonymous);
    router_.add(
        "GET", "/api/boom", [](RestRequest&) -> HttpResponse { throw std::runtime_error("secret detail"); },
        Access::anonymous);
  }

  Router router_;
  const HeaderList auth_{{"Authorization", "Bearer good-token"}};
};

TEST_F(RestRouterTest, MatchesPatternsAndPassesParametersAndTheSession) {
  const auto response = router_.dispatch(request("GET", "/api/servers/7/channels?x=1", {}, auth_));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"server":7,"user":42})");
  EXPECT_EQ(router_.dispatch(request("GET", "/api/files/a%20b.png"))->body, R"({"name":"a b.png"})");
  EXPECT_EQ(router_.dispatch(request("HEAD", "/api/client/version"))->status, 200) << "HEAD is answered as GET";
}

TEST_F(RestRouterTest, ChecksTheBearerToken) {
  for (const HeaderList& headers : std::vector<HeaderList>{{},
                                                           {{"Authorization", "Bearer bad-token"}},
                                                           {{"Authorization", "Basic good-token"}},
                                                           {{"Authorization", "Bearer "}}}) {
    const auto response = router_.dispatch(request("GET", "/api/servers/7/channels", {}, headers));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->body, R"({"error":"Unauthorized"})");
    EXPECT_EQ(response->header("WWW-Authenticate"), "Bearer");
  }
  EXPECT_EQ(router_.dispatch(request("GET", "/api/client/version"))->body, R"({"signed_in":false})")
      << "anonymous routes never look at tokens";
}

TEST_F(RestRouterTest, AnswersErrorsAsJson) {
  const HeaderList json_auth{{"Authorization", "Bearer good-token"},
                             {"Content-Type", "application/json; charset=utf-8"}};
  const struct {
    HttpRequest request;
    int status;
    std::string body;
  } cases[] = {
      {request("POST", "/api/notes", R"({"text":"hi"})", json_auth), 201, R"({"text":"hi"})"},
      {request("POST", "/api/notes", R"({"text":)", json_auth), 400, R"({"error":"Invalid JSON body"})"},
      {request("POST", "/api/notes", std::string(100, '[') + std::string(100, ']'), json_auth), 400,
       R"({"error":"Invalid JSON body"})"},
      {request("DELETE", "/api/notes", {}, auth_), 405, R"({"error":"Method not allowed"})"},
      {request("GET", "/api/boom"), 500, R"({"error":"Internal error"})"},
  };
  for (const auto& c : cases) {
    const auto response = router_.dispatch(c.request);
    ASSERT_TRUE(response) << c.request.target;
    EXPECT_EQ(response->status, c.status) << c.request.method << " " << c.request.target;
    EXPECT_EQ(response->body, c.body) << c.request.method << " " << c.request.target;
  }
  EXPECT_EQ(router_.dispatch(request("DELETE", "/api/notes"))->header("Allow"), "POST");
  EXPECT_FALSE(router_.dispatch(request("GET", "/api/unknown"))) << "no route: the caller decides";
  EXPECT_FALSE(router_.dispatch(request("GET", "/api/servers/7")));
}

TEST(RestRequest, IdParametersArePositiveDecimals) {
  const HttpRequest http;
  for (const auto& [text, expected] :
       std::vector<std::pair<std::string, std::optional<std::int64_t>>>{{"7", 7},
                                                                        {"9007199254740993", 9007199254740993},
                                                                        {"0", std::nullopt},
                                                                        {"-3", std::nullopt},
                                                                        {"7a", std::nullopt},
                                                                        {"", std::nullopt},
                                                                        {"99999999999999999999", std::nullopt}}) {
    const RestRequest r{http, {{"id", text}}, nullptr, std::nullopt};
    EXPECT_EQ(r.id_param("id"), expected) << text;
  }
}

TEST(DeferredRoute, AnswersWhenItsHandlerDoesAfterTheSameChecks) {
  Router router;
  router.set_authenticator([](std::string_view token) -> std::optional<Session> {
    if (token == "good-token") return Session{42, "dev", {}};
    return std::nullopt;
  });
  std::vector<HttpResponder> waiting;
  router.add_deferred("GET", "/api/later/:id", [&](RestRequest& r, HttpResponder respond) {
    EXPECT_EQ(r.session->user_id, 42);
    waiting.push_back(std::move(respond));
  });
  std::vector<HttpResponse> answers;
  const HttpResponder into_answers([&](HttpResponse response) { answers.push_back(std::move(response)); });

  EXPECT_TRUE(
      router.dispatch(request("GET", "/api/later/1", {}, {{"Authorization", "Bearer good-token"}}), into_answers));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(answers.empty()) << "nothing goes out before the handler answers";
  waiting.front()(make_json(200, {{"ok", true}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);

  // Signed-in routes refuse a missing token before the handler runs; an unknown path is left.
  const HttpResponder second([&](HttpResponse response) { answers.push_back(std::move(response)); });
  EXPECT_TRUE(router.dispatch(request("GET", "/api/later/1"), second));
  EXPECT_EQ(answers.back().status, 401);
  EXPECT_EQ(waiting.size(), 1u);
  const HttpResponder third([&](HttpResponse response) { answers.push_back(std::move(response)); });
  EXPECT_FALSE(router.dispatch(request("GET", "/api/elsewhere"), third));
  EXPECT_FALSE(third.answered());
}

}  // namespace
}  // namespace kavro::net
