#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/music/music_link.h"
#include "net/http_types.h"
#include "support/manual_clock.h"
#include "support/scripted_http_peer.h"
#include "support/test_database.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::http_answer;
using testing::RecordedRequest;
using testing::ScriptedHttpPeer;
using testing::ScriptStep;

constexpr const char* kSecret = "client-s3cret";

// The music service's side: its token endpoint hands out numbered tokens, and the API answers a
// valid access token with the track, an unknown one with 401.
class FakeMusicService {
 public:
  ScriptedHttpPeer peer{[this](const RecordedRequest& request) { return answer(request); }};
  // What the token endpoint refuses with 400.
  bool refuse_refresh = false;
  int issued = 0;

  std::vector<ScriptStep> answer(const RecordedRequest& request) {
    const auto line = request.head.substr(0, request.head.find("\r\n"));
    if (line.starts_with("POST /api/token")) {
      const bool refresh = request.body.find("grant_type=refresh_token") != std::string::npos;
      if (refresh && refuse_refresh) return {{http_answer(400, R"({"error":"invalid_grant"})")}};
      ++issued;
      json tokens = {{"access_token", "access-" + std::to_string(issued)}, {"expires_in", 3600}};
      if (!refresh) tokens["refresh_token"] = "refresh-" + std::to_string(issued);
      return {{http_answer(200, tokens.dump(), "Content-Type: application/json\r\n")}};
    }
    if (line.starts_with("GET /v1/me/player/currently-playing")) {
      if (request.head.find("Authorization: Bearer access-" + std::to_string(issued) + "\r\n") == std::string::npos)
        return {{http_answer(401, "{}")}};
      const json playing = {{"is_playing", true},
                            {"progress_ms", 61000},
                            {"item",
                             {{"name", "Song"},
                              {"duration_ms", 200000},
                              {"artists", {{{"name", "A"}}, {{"name", "B"}}}},
                              {"album", {{"name", "LP"}, {"images", {{{"url", "https://img.example/1.jpg"}}}}}}}}};
      return {{http_answer(200, playing.dump())}};
    }
    return {{http_answer(404, "{}")}};
  }
};

class MusicLinkTest : public ::testing::Test {
 protected:
  MusicLinkTest() {
    std::cerr.rdbuf(log_.rdbuf());
    db_.db().write([](store::Transaction& tx) {
      tx.exec("INSERT INTO users (id, username, created_at) VALUES (1, 'alice', 0), (2, 'bob', 0)", {});
    });
  }
  ~MusicLinkTest() override { std::cerr.rdbuf(saved_cerr_); }

  std::shared_ptr<MusicLinks> make(MusicService service) {
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    return std::make_shared<MusicLinks>(
        db_.db(), outbound_, std::move(service), security::SecretKey(key), "http://127.0.0.1:8470/api/spotify/callback",
        [this](std::int64_t user, bool connected) { announced_.emplace_back(user, connected); }, clock_.clock());
  }
  MusicService configured() { return {music_.peer.url(""), music_.peer.url(""), "client-id", kSecret}; }

  net::HttpRequest get(const std::string& target, const std::string& cookie = "") {
    net::HttpRequest request{"GET", target, {}, {}, "127.0.0.1"};
    if (!cookie.empty()) request.headers.emplace_back("Cookie", "theme=dark; " + cookie);
    return request;
  }
  template <class Call>
  net::HttpResponse later(Call call) {
    std::optional<net::HttpResponse> answer;
    call(net::HttpResponder([&](net::HttpResponse response) { answer = std::move(response); }));
    loop_.run_until([&] { return answer.has_value(); });
    return std::move(*answer);
  }
  std::string code_of(MusicLinks& links, std::int64_t user) {
    return json::parse(links.link_code(user).body).at("code").get<std::string>();
  }
  static std::string query_value(const std::string& url, const std::string& name) {
    const auto at = url.find(name + "=");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 1;
    return url.substr(start, url.find('&', start) - start);
  }
  // The browser's way through: the link code, then back from the music service with its code.
  std::pair<std::string, std::string> start_link(MusicLinks& links, std::int64_t user) {
    const auto redirect = links.authorize(get("/api/spotify/authorize?code=" + code_of(links, user)));
    EXPECT_EQ(redirect.status, 302);
    const auto cookie = std::string(redirect.header("Set-Cookie"));
    return {query_value(std::string(redirect.header("Location")), "state"), cookie.substr(0, cookie.find(';'))};
  }

  std::ostringstream log_;
  std::streambuf* saved_cerr_ = std::cerr.rdbuf();
  testing::TestDatabase db_;
  testing::ThreadSafeScheduler loop_;
  net::OutboundHttp outbound_{loop_, {}};
  testing::ManualClock clock_;
  FakeMusicService music_;
  std::vector<std::pair<std::int64_t, bool>> announced_;
};

TEST_F(MusicLinkTest, LinksTheUserWhoAskedWithCodesOfOneUseAndTokensOnlyOnTheService) {
  auto links = make(configured());
  const auto code = code_of(*links, 1);
  EXPECT_GE(code.size(), 22u) << "at least 128 random bits";

  const auto redirect = links->authorize(get("/api/spotify/authorize?code=" + code));
  ASSERT_EQ(redirect.status, 302);
  const auto location = std::string(redirect.header("Location"));
  EXPECT_TRUE(location.starts_with(music_.peer.url("/authorize?response_type=code&client_id=client-id"))) << location;
  EXPECT_NE(location.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A8470%2Fapi%2Fspotify%2Fcallback"), std::string::npos);
  EXPECT_EQ(location.find(code), std::string::npos) << "the link code goes no further";
  EXPECT_EQ(location.find(kSecret), std::string::npos);
  const auto state = query_value(location, "state");
  const auto set_cookie = std::string(redirect.header("Set-Cookie"));
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  const auto cookie = set_cookie.substr(0, set_cookie.find(';'));

  // The same code again, an unknown one, or one past its five minutes: refused.
  EXPECT_EQ(links->authorize(get("/api/spotify/authorize?code=" + code)).status, 400);
  EXPECT_EQ(links->authorize(get("/api/spotify/authorize?code=made-up")).status, 400);
  const auto stale = code_of(*links, 2);
  clock_.advance(MusicLinks::kCodeTtlMs);
  EXPECT_EQ(links->authorize(get("/api/spotify/authorize?code=" + stale)).status, 400);

  const auto done = later([&](net::HttpResponder r) {
    links->callback(get("/api/spotify/callback?code=provider-code&state=" + state, cookie), r);
  });
  EXPECT_EQ(done.status, 200);
  const auto requests = music_.peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find("Authorization: Basic Y2xpZW50LWlkOmNsaWVudC1zM2NyZXQ=\r\n"), std::string::npos);
  EXPECT_NE(requests[0].body.find("grant_type=authorization_code&code=provider-code"), std::string::npos);
  EXPECT_EQ(announced_, (std::vector<std::pair<std::int64_t, bool>>{{1, true}}));
  EXPECT_EQ(json::parse(links->status(1).body), json({{"connected", true}, {"configured", true}}));
  EXPECT_EQ(json::parse(links->status(2).body), json({{"connected", false}, {"configured", true}}));

  // A state is spent once.
  EXPECT_EQ(later([&](net::HttpResponder r) {
              links->callback(get("/api/spotify/callback?code=again&state=" + state, cookie), r);
            }).status,
            400);

  // Sealed at rest: the stored row holds neither token as written.
  const auto row = db_.db().read([](store::Reader& r) {
    return r.query_one("SELECT access_token, refresh_token FROM music_links WHERE user_id = 1", {});
  });
  ASSERT_TRUE(row);
  for (const auto column : {0, 1}) {
    const auto blob = row->blob(column);
    const std::string bytes(blob.begin(), blob.end());
    EXPECT_EQ(bytes.find("access-1"), std::string::npos);
    EXPECT_EQ(bytes.find("refresh-1"), std::string::npos);
  }
  for (const auto& secret : {code, state, std::string("access-1"), std::string("refresh-1"), std::string(kSecret)})
    EXPECT_EQ(log_.str().find(secret), std::string::npos) << "logged: " << log_.str();
}

TEST_F(MusicLinkTest, AStateReturnsOnlyToTheBrowserThatSetOut) {
  auto links = make(configured());
  const auto [state, cookie] = start_link(*links, 1);
  // Another user's browser, sent the address of someone else's link, holds another cookie or none.
  const auto [other_state, other_cookie] = start_link(*links, 2);
  for (const auto& wrong : {std::string(), other_cookie, std::string(MusicLinks::kCookie) + "=forged"}) {
    EXPECT_EQ(later([&](net::HttpResponder r) {
                links->callback(get("/api/spotify/callback?code=c&state=" + state, wrong), r);
              }).status,
              400);
  }
  EXPECT_TRUE(music_.peer.requests().empty()) << "nothing was exchanged";
  EXPECT_EQ(json::parse(links->status(1).body), json({{"connected", false}, {"configured", true}}));
  EXPECT_EQ(json::parse(links->status(2).body), json({{"connected", false}, {"configured", true}}));

  // A refusal at the music service links nothing either.
  EXPECT_EQ(later([&](net::HttpResponder r) {
              links->callback(get("/api/spotify/callback?error=access_denied&state=" + other_state, other_cookie), r);
            }).status,
            400);
  EXPECT_TRUE(announced_.empty());
}

TEST_F(MusicLinkTest, NowPlayingRenewsAnExpiredTokenAndDropsALinkTheServiceRefuses) {
  auto links = make(configured());
  const auto [state, cookie] = start_link(*links, 1);
  later([&](net::HttpResponder r) { links->callback(get("/api/spotify/callback?code=c&state=" + state, cookie), r); });

  const auto playing = later([&](net::HttpResponder r) { links->now_playing(1, r); });
  EXPECT_EQ(json::parse(playing.body), json({{"connected", true},
                                             {"playing",
                                              {{"track", "Song"},
                                               {"artist", "A, B"},
                                               {"album", "LP"},
                                               {"albumArtUrl", "https://img.example/1.jpg"},
                                               {"isPlaying", true},
                                               {"progressMs", 61000},
                                               {"durationMs", 200000},
                                               {"positionAt", clock_.clock()()}}}}));
  EXPECT_EQ(json::parse(later([&](net::HttpResponder r) { links->now_playing(2, r); }).body),
            json({{"connected", false}, {"playing", nullptr}}));

  clock_.advance(3600 * 1000);
  EXPECT_EQ(json::parse(later([&](net::HttpResponder r) { links->now_playing(1, r); }).body).at("connected"), true);
  const auto requests = music_.peer.requests();
  EXPECT_NE(requests.at(requests.size() - 2).body.find("grant_type=refresh_token&refresh_token=refresh-1"),
            std::string::npos);

  music_.refuse_refresh = true;
  clock_.advance(3600 * 1000);
  EXPECT_EQ(json::parse(later([&](net::HttpResponder r) { links->now_playing(1, r); }).body),
            json({{"connected", false}, {"playing", nullptr}}));
  EXPECT_EQ(announced_.back(), (std::pair<std::int64_t, bool>{1, false}));
  EXPECT_EQ(json::parse(links->status(1).body), json({{"connected", false}, {"configured", true}}));
}

TEST_F(MusicLinkTest, WithoutAMusicServiceTheLinkIsOff) {
  auto links = make({});
  EXPECT_EQ(links->link_code(1).status, 503);
  EXPECT_EQ(links->authorize(get("/api/spotify/authorize?code=x")).status, 503);
  EXPECT_EQ(later([&](net::HttpResponder r) { links->now_playing(1, r); }).status, 503);
  EXPECT_EQ(json::parse(links->status(1).body), json({{"connected", false}, {"configured", false}}));
  EXPECT_EQ(json::parse(links->disconnect(1).body), json({{"success", true}}));
}

}  // namespace
}  // namespace kavro::chat
