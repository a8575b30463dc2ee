#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chat/activity_icons/activity_icons.h"
#include "support/scripted_http_peer.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using testing::http_answer;
using testing::RecordedRequest;
using testing::ScriptedHttpPeer;
using testing::ScriptStep;

const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// The icon service: an icon for "spotify", a page that is no picture for "html", nothing else.
std::vector<ScriptStep> icon_service(const RecordedRequest& request) {
  if (request.head.starts_with("GET /icons/spotify/1DB954 ")) {
    return {{http_answer(200, kSvg, "Content-Type: image/svg+xml\r\n")}};
  }
  if (request.head.starts_with("GET /icons/html/"))
    return {{http_answer(200, "<script>", "Content-Type: text/html\r\n")}};
  return {{http_answer(404, "no")}};
}

// A response that stands for "no answer" (0) or "no route" (404).
net::HttpResponse status_only(int status) {
  net::HttpResponse response;
  response.status = status;
  return response;
}

class ActivityIconsTest : public ::testing::Test {
 protected:
  // The route's answer to a GET of `path`.
  net::HttpResponse get(const std::string& path, bool wait = true) {
    std::optional<net::HttpResponse> answer;
    const bool routed = router_.dispatch(net::HttpRequest{"GET", path, {}, {}, "127.0.0.1"},
                                         net::HttpResponder([&](net::HttpResponse r) { answer = std::move(r); }));
    if (!routed) return status_only(404);
    if (wait) loop_.run_until([&] { return answer.has_value(); });
    return answer.value_or(status_only(0));
  }
  net::HttpResponse get(ActivityIcons& icons, std::string_view slug, std::string_view colour) {
    std::optional<net::HttpResponse> answer;
    icons.serve(slug, colour, net::HttpResponder([&](net::HttpResponse r) { answer = std::move(r); }));
    return answer.value_or(status_only(0));
  }

  testing::ThreadSafeScheduler loop_;
  net::OutboundHttp outbound_{loop_, {}};
  ScriptedHttpPeer peer_{icon_service};
  net::Router router_;

  void SetUp() override { add_activity_icon_route(router_, outbound_, peer_.url("/icons")); }
};

TEST_F(ActivityIconsTest, IconsComeFromTheIconServiceOnceAndArePicturesOnly) {
  const auto icon = get("/api/activity-icons/spotify/1DB954");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.body, kSvg);
  EXPECT_EQ(icon.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(icon.header("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(icon.header("Content-Security-Policy").find("sandbox"), std::string_view::npos);
  EXPECT_EQ(get("/api/activity-icons/spotify/1DB954").body, kSvg);
  EXPECT_EQ(peer_.requests().size(), 1u) << "kept, not fetched again";

  EXPECT_EQ(get("/api/activity-icons/html/FFFFFF").status, 502) << "a page that is not a picture";
  EXPECT_EQ(get("/api/activity-icons/nothing/FFFFFF").status, 404);
}

TEST_F(ActivityIconsTest, MalformedAsksAndAMissingServiceReachNobody) {
  for (const char* path : {"/api/activity-icons/Spotify/1DB954", "/api/activity-icons/spotify/1DB95",
                           "/api/activity-icons/spotify/ZZZZZZ", "/api/activity-icons/spot%2Fify/1DB954",
                           "/api/activity-icons/spotify", "/api/activity-icons/spotify/1DB954/x"}) {
    EXPECT_EQ(get(path, false).status, 404) << path;
  }
  ActivityIcons unconfigured(&outbound_, "");
  EXPECT_EQ(get(unconfigured, "spotify", "1DB954").status, 503);
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace kavro::chat
