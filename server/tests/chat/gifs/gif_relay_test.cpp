#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/gifs/gif_relay.h"
#include "support/manual_clock.h"
#include "support/scripted_http_peer.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::http_answer;
using testing::RecordedRequest;
using testing::ScriptedHttpPeer;
using testing::ScriptStep;

json file_gif(const std::string& id) {
  return {{"id", id},
          {"title", "t" + id},
          {"url", "https://gifs.example/" + id},
          {"file",
           {{"lg", {{"url", "https://media.example/" + id + ".gif"}, {"width", 480}, {"height", 270}}},
            {"sm", {{"url", "https://media.example/" + id + "-s.gif"}}}}}};
}

json expected(const std::string& id) {
  return {{"id", id},
          {"title", "t" + id},
          {"itemurl", "https://gifs.example/" + id},
          {"media_formats",
           {{"gif", {{"url", "https://media.example/" + id + ".gif"}, {"dims", {480, 270}}}},
            {"tinygif", {{"url", "https://media.example/" + id + "-s.gif"}}}}}};
}

TEST(GifAnswer, ReadsEachProviderShapeIntoTheFormatsShape) {
  const json nested = {{"data", {{"data", {file_gif("1"), file_gif("2")}}}}};
  const json flat = {{"data", {file_gif("1")}}};
  const json formats = {{"results",
                         {{{"id", "9"},
                           {"itemurl", "https://gifs.example/9"},
                           {"media_formats",
                            {{"mediumgif", {{"url", "https://m.example/9.gif"}, {"dims", {320, 200}}}},
                             {"nanogif", {{"url", "https://m.example/9-n.gif"}}}}}}}}};
  EXPECT_EQ(normalize_gif_answer(nested, 30), json({{"results", {expected("1"), expected("2")}}}));
  EXPECT_EQ(normalize_gif_answer(nested, 1), json({{"results", {expected("1")}}}));
  EXPECT_EQ(normalize_gif_answer(flat, 30), json({{"results", {expected("1")}}}));
  EXPECT_EQ(normalize_gif_answer(formats, 30),
            json({{"results",
                   {{{"id", "9"},
                     {"title", ""},
                     {"itemurl", "https://gifs.example/9"},
                     {"media_formats",
                      {{"gif", {{"url", "https://m.example/9.gif"}, {"dims", {320, 200}}}},
                       {"tinygif", {{"url", "https://m.example/9-n.gif"}}}}}}}}}));
}

TEST(GifAnswer, DropsWhatIsNoGifOfTheWeb) {
  auto script = file_gif("x");
  script["file"]["lg"]["url"] = "javascript:alert(1)";
  script["file"].erase("sm");
  auto quoted = file_gif("q");
  quoted["file"]["lg"]["url"] = "https://a.example/\"onerror=x";
  quoted["file"].erase("sm");
  auto hostless = file_gif("h");
  hostless["file"]["lg"]["url"] = "https://";
  hostless["file"].erase("sm");
  const json cases[] = {
      {{"data", {{"data", {script, quoted, hostless, 5, "text", json::object()}}}}},
      {{"results", {{{"media_formats", {{"gif", {{"url", "file:///etc/passwd"}}}}}}}}},
      json::array({file_gif("1")}),
      "not an object",
  };
  for (const auto& answer : cases) EXPECT_EQ(normalize_gif_answer(answer, 30), json({{"results", json::array()}}));
}

class GifRelayTest : public ::testing::Test {
 protected:
  net::HttpResponse ask(GifRelay& relay, const std::string& target, bool searching = false) {
    net::HttpRequest request{"GET", target, {}, {}, "127.0.0.1"};
    std::optional<net::HttpResponse> answer;
    net::HttpResponder respond([&](net::HttpResponse response) { answer = std::move(response); });
    if (searching) {
      relay.search(1, request, respond);
    } else {
      relay.trending(1, request, respond);
    }
    loop_.run_until([&] { return answer.has_value(); });
    return std::move(*answer);
  }

  testing::ThreadSafeScheduler loop_;
  net::OutboundHttp outbound_{loop_, {}};
  testing::ManualClock clock_;
};

TEST_F(GifRelayTest, AsksTheProviderWithTheKeyAndAnEncodedQueryAndAnswersTheFormatsShape) {
  const auto body = json({{"data", {{"data", {file_gif("1")}}}}}).dump();
  ScriptedHttpPeer provider([&](const RecordedRequest&) { return std::vector<ScriptStep>{{http_answer(200, body)}}; });
  GifRelay relay(outbound_, {provider.url("/v2"), "se cret&"}, clock_.clock());

  const auto searched = ask(relay, "/api/gifs/search?q=%20cats%20%26%20dogs%20&limit=500", true);
  EXPECT_EQ(searched.status, 200);
  EXPECT_EQ(json::parse(searched.body), json({{"results", {expected("1")}}}));
  const auto trending = ask(relay, "/api/gifs/trending?limit=7");
  EXPECT_EQ(trending.status, 200);
  const auto blank = ask(relay, "/api/gifs/search?q=%20%20", true);
  EXPECT_EQ(blank.status, 200);

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto line = [](const RecordedRequest& r) { return r.head.substr(0, r.head.find("\r\n")); };
  EXPECT_EQ(line(requests[0]), "GET /v2/search?key=se%20cret%26&limit=50&q=cats%20%26%20dogs HTTP/1.1");
  EXPECT_EQ(line(requests[1]), "GET /v2/featured?key=se%20cret%26&limit=7 HTTP/1.1");
  EXPECT_EQ(line(requests[2]), "GET /v2/featured?key=se%20cret%26&limit=30 HTTP/1.1");
  EXPECT_EQ(trending.body.find("se cret"), std::string::npos);
}

TEST_F(GifRelayTest, AnswersWithoutAProviderAFailingOneAndPastTheLimit) {
  GifRelay none(outbound_, {}, clock_.clock());
  const auto unconfigured = ask(none, "/api/gifs/trending");
  EXPECT_EQ(unconfigured.status, 503);
  EXPECT_EQ(json::parse(unconfigured.body), json({{"error", "GIF provider not configured"}}));

  ScriptedHttpPeer failing([](const RecordedRequest&) { return std::vector<ScriptStep>{{http_answer(500, "{}")}}; });
  GifRelay relay(outbound_, {failing.url(""), "k"}, clock_.clock());
  EXPECT_EQ(ask(relay, "/api/gifs/trending").status, 502);
  ScriptedHttpPeer garbled(
      [](const RecordedRequest&) { return std::vector<ScriptStep>{{http_answer(200, "<html>")}}; });
  GifRelay confused(outbound_, {garbled.url(""), "k"}, clock_.clock());
  EXPECT_EQ(ask(confused, "/api/gifs/trending").status, 502);
  EXPECT_EQ(ask(confused, "/api/gifs/search?q=" + std::string(101, 'a'), true).status, 400);

  for (int i = 1; i < GifRelay::kLimit.count; ++i) ask(relay, "/api/gifs/trending");
  const auto limited = ask(relay, "/api/gifs/trending");
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(limited.header("Retry-After").empty());
}

}  // namespace
}  // namespace kavro::chat
