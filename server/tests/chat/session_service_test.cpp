#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/auth_codes.h"
#include "account/session_store.h"
#include "account/user_store.h"
#include "chat/session/session_service.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const account::OAuthClient kClient{"kavro-desktop", "http://127.0.0.1:8470/callback"};

struct Answer {
  int status;
  json body;
};

class SessionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.add_routes(router_);
    router_.set_authenticator([this](std::string_view token) { return service_.authenticate(token); });
    river_ = std::get<account::UserRecord>(users_.create("river", "River Song", "h")).id;
  }

  Answer call(std::string method, std::string path, const json& body = nullptr, std::string_view token = {},
              std::string address = "192.0.2.1") {
    net::HttpRequest request{std::move(method), std::move(path), {}, {}, std::move(address)};
    if (!body.is_null()) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body.dump();
    }
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    const auto response = router_.dispatch(request);
    EXPECT_TRUE(response);
    return {response->status, json::parse(response->body)};
  }

  std::string code_for(std::int64_t user) {
    return codes_.issue({user, "kavro-desktop", kClient.redirect_uri, std::string(kChallenge)});
  }

  Answer login(const std::string& code, std::string address = "192.0.2.1") {
    return call("POST", "/api/auth/login",
                {{"code", code}, {"redirectUri", kClient.redirect_uri}, {"codeVerifier", kVerifier}}, {},
                std::move(address));
  }

  testing::TestDatabase data_;
  testing::ManualClock clock_;
  account::UserStore users_{data_.db(), clock_.clock()};
  account::AuthCodes codes_{data_.db(), clock_.clock()};
  SessionService service_{data_.db(), kClient, clock_.clock()};
  net::Router router_;
  std::int64_t river_ = 0;
};

TEST_F(SessionServiceTest, ACodeBecomesASessionOnce) {
  const auto code = code_for(river_);
  const auto answer = login(code);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["user"]["username"], "river");
  EXPECT_EQ(answer.body["user"]["display_name"], "River Song");
  EXPECT_EQ(answer.body["needsSetup"], false);
  const auto token = answer.body["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);

  const auto session = call("GET", "/api/auth/session", nullptr, token);
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(session.body["user"]["id"], river_);
  EXPECT_FALSE(session.body.contains("token"));

  const auto again = login(code);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body["error"],
            "This code is invalid or has expired. Press \"Open in browser\" again for a fresh code.");
}

TEST_F(SessionServiceTest, LoginRefusesIncompleteOrMismatchedRequests) {
  const struct {
    const char* name;
    json body;
    int status;
  } cases[] = {
      {"no body", nullptr, 400},
      {"no code", {{"redirectUri", kClient.redirect_uri}, {"codeVerifier", kVerifier}}, 400},
      {"a number as code", {{"code", 7}, {"redirectUri", kClient.redirect_uri}, {"codeVerifier", kVerifier}}, 400},
      {"no verifier", {{"code", code_for(river_)}, {"redirectUri", kClient.redirect_uri}}, 400},
      {"another redirect",
       {{"code", code_for(river_)}, {"redirectUri", "http://evil.example/callback"}, {"codeVerifier", kVerifier}},
       401},
      {"another verifier",
       {{"code", code_for(river_)}, {"redirectUri", kClient.redirect_uri}, {"codeVerifier", std::string(43, 'x')}},
       401},
  };
  for (const auto& c : cases) {
    const auto answer =
        call("POST", "/api/auth/login", c.body, {}, std::string("198.51.100.") + std::to_string(&c - cases));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_TRUE(answer.body["error"].is_string() && !answer.body["error"].get<std::string>().empty()) << c.name;
    EXPECT_FALSE(answer.body.contains("token")) << c.name;
  }
}

TEST_F(SessionServiceTest, CodeExchangesAreRateLimitedPerAddress) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(login("guess-" + std::to_string(i)).status, 401) << i;
  const auto limited = login(code_for(river_));
  EXPECT_EQ(limited.status, 429);
  EXPECT_GT(limited.body["retryAfterMs"].get<std::int64_t>(), 0);
  EXPECT_TRUE(limited.body["error"].is_string());
  EXPECT_EQ(login(code_for(river_), "192.0.2.99").status, 200) << "another address has its own allowance";
}

TEST_F(SessionServiceTest, LogoutRevokesThatTokenOnly) {
  const auto first = login(code_for(river_)).body["token"].get<std::string>();
  const auto second = login(code_for(river_)).body["token"].get<std::string>();
  EXPECT_EQ(call("POST", "/api/auth/logout", nullptr, first).status, 200);
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, first).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/logout", nullptr, first).status, 401);
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, second).status, 200);
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, "").status, 401);
}

TEST_F(SessionServiceTest, ABannedAccountIsRefusedEverywhere) {
  const auto token = login(code_for(river_)).body["token"].get<std::string>();
  const auto code = code_for(river_);
  users_.ban("river", "Spamming invites");

  for (const auto& answer : {login(code), call("GET", "/api/auth/session", nullptr, token)}) {
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["banned"], true);
    EXPECT_EQ(answer.body["reason"], "Spamming invites");
  }
  EXPECT_FALSE(service_.authenticate(token));
  EXPECT_EQ(call("POST", "/api/profile/setup", {{"username", "river"}, {"displayName", "R"}}, token).status, 401);

  users_.unban("river");
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, token).status, 200) << "lifting the ban restores the session";
  users_.ban("river", std::nullopt);
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, token).body["reason"], nullptr);
}

TEST_F(SessionServiceTest, ProfileSetupFinishesAnAccountWithTheRules) {
  const auto pond = std::get<account::UserRecord>(users_.create("pond", std::nullopt, "h")).id;
  const auto token = login(code_for(pond)).body;
  EXPECT_EQ(token["needsSetup"], true);
  const auto bearer = token["token"].get<std::string>();

  const struct {
    const char* name;
    json body;
    int status;
    std::string error;
  } refused[] = {
      {"taken", {{"username", "river"}, {"displayName", "Amy"}}, 409, "That username is taken."},
      {"taken in capitals", {{"username", "RIVER"}, {"displayName", "Amy"}}, 400, ""},
      {"too short", {{"username", "am"}, {"displayName", "Amy"}}, 400, "Username must be at least 3 characters."},
      {"a space", {{"username", "amy pond"}, {"displayName", "Amy"}}, 400, ""},
      {"blank display name", {{"username", "amy"}, {"displayName", "  "}}, 400, ""},
      {"long display name", {{"username", "amy"}, {"displayName", std::string(33, 'a')}}, 400, ""},
      {"no display name", {{"username", "amy"}}, 400, ""},
  };
  for (const auto& c : refused) {
    const auto answer = call("POST", "/api/profile/setup", c.body, bearer);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.body["error"], c.error) << c.name;
    }
  }
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, bearer).body["needsSetup"], true);

  const auto done =
      call("POST", "/api/profile/setup", {{"username", "amy.pond"}, {"displayName", "  Amy Pond "}}, bearer);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body["user"]["username"], "amy.pond");
  EXPECT_EQ(done.body["user"]["display_name"], "Amy Pond");
  EXPECT_EQ(call("GET", "/api/auth/session", nullptr, bearer).body["needsSetup"], false);
  EXPECT_EQ(call("POST", "/api/profile/setup", {{"username", "amy"}, {"displayName", "A"}}).status, 401)
      << "setup needs the bearer token";
}

TEST_F(SessionServiceTest, TheUserRecordHasTheClientsFields) {
  const auto user = login(code_for(river_)).body["user"];
  for (const char* field : {"id", "username", "display_name", "avatar_url", "banner_url", "about", "status", "online",
                            "custom_status", "activity", "activities", "badges", "role", "created_at"}) {
    EXPECT_TRUE(user.contains(field)) << field;
  }
  EXPECT_FALSE(user.contains("password_hash"));
  EXPECT_FALSE(user.contains("banned"));
  EXPECT_EQ(user["created_at"], "2023-11-14T22:13:20.000Z");
}

}  // namespace
}  // namespace kavro::chat
