#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/session_store.h"
#include "account/user_store.h"
#include "chat/session/handshake.h"
#include "chat/session/session_watch.h"
#include "net/router.h"
#include "realtime/realtime.h"
#include "support/manual_clock.h"
#include "support/realtime_fakes.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const account::OAuthClient kClient{"kavro-desktop", "http://127.0.0.1:8470/callback"};

// The attack: a signed-out (or expired, or elsewhere revoked) session keeps its open sockets and
// goes on asking for data through them.
class SessionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chat_.of("/").set_authenticator(chat_handshake(service_));
    voice_.of("/").set_authenticator(voice_handshake(service_));
    chat_.of("/").on("friend:list", [](realtime::Socket&, realtime::Args, realtime::Ack ack) {
      ack({{"friends", 0}});
    });
    service_.add_routes(router_);
    router_.set_authenticator([this](std::string_view token) { return service_.authenticate(token); });
    service_.on_signed_out([this](const std::string& hash) { watch_.end(hash); });
    river_ = std::get<account::UserRecord>(users_.create("river", "River Song", "h")).id;
  }

  // A socket of that token on that listener, signed in.
  static std::shared_ptr<testing::FakeWebSocket> signed_in(realtime::Realtime& rt, const std::string& token) {
    auto result =
        rt.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->receive("40" + json{{"token", token}}.dump());
    const auto frames = ws->take();
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames.back().starts_with("40{\"sid\"")) << frames.back();
    return ws;
  }
  static std::vector<std::string> ask(const std::shared_ptr<testing::FakeWebSocket>& ws) {
    ws->receive("421[\"friend:list\"]");
    return ws->take();
  }
  void sign_out(const std::string& token) {
    const auto response = router_.dispatch(
        net::HttpRequest{"POST", "/api/auth/logout", {{"Authorization", "Bearer " + token}}, {}, "127.0.0.1"});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }

  testing::TestDatabase data_;
  testing::ManualClock clock_;
  account::UserStore users_{data_.db()};
  account::SessionStore sessions_{data_.db(), account::SessionKind::chat, clock_.clock()};
  SessionService service_{data_.db(), kClient, clock_.clock()};
  testing::ManualScheduler scheduler_;
  realtime::Realtime chat_{scheduler_};
  realtime::Realtime voice_{scheduler_};
  SessionWatch watch_{scheduler_, service_, {&chat_.of("/"), &voice_.of("/")}};
  net::Router router_;
  std::int64_t river_ = 0;
};

TEST_F(SessionWatchTest, SigningOutEndsThatSessionsSocketsAtOnce) {
  const auto token = sessions_.open(river_);
  const auto other_device = sessions_.open(river_);
  const auto chat = signed_in(chat_, token);
  const auto voice = signed_in(voice_, token);
  const auto kept = signed_in(chat_, other_device);
  EXPECT_EQ(ask(chat), std::vector<std::string>{"431[{\"friends\":0}]"});

  sign_out(token);
  EXPECT_EQ(chat->take(), std::vector<std::string>{"41"});
  EXPECT_EQ(voice->take(), std::vector<std::string>{"41"});
  EXPECT_TRUE(ask(chat).empty()) << "a signed-out socket is answered no more";
  EXPECT_TRUE(voice_.of("/").sockets_of(river_).empty());
  EXPECT_EQ(ask(kept), std::vector<std::string>{"431[{\"friends\":0}]"}) << "another device stays signed in";
}

TEST_F(SessionWatchTest, RevokedElsewhereOrExpiredSessionsLoseTheirSocketsWithinASecond) {
  const auto revoked = sessions_.open(river_);
  const auto revoked_ws = signed_in(chat_, revoked);
  clock_.advance(1000);
  const auto expiring_ws = signed_in(voice_, sessions_.open(river_));
  clock_.advance(1000);
  const auto renewed = sessions_.open(river_);
  const auto renewed_ws = signed_in(chat_, renewed);

  sessions_.revoke(revoked);  // another process (an operator) did it
  scheduler_.advance(1000ms);
  EXPECT_EQ(revoked_ws->take(), std::vector<std::string>{"41"});
  EXPECT_TRUE(expiring_ws->take().empty());

  // 90 days on, only the session renewed meanwhile is still live.
  clock_.advance(90LL * 24 * 60 * 60 * 1000 - 1500);
  sessions_.renew(renewed);
  clock_.advance(1000);
  scheduler_.advance(1000ms);
  EXPECT_EQ(expiring_ws->take(), std::vector<std::string>{"41"});
  EXPECT_TRUE(renewed_ws->take().empty());
  EXPECT_EQ(chat_.of("/").sockets_of(river_).size(), 1u);
}

TEST_F(SessionWatchTest, ChecksEverySessionInSlices) {
  std::vector<std::shared_ptr<testing::FakeWebSocket>> sockets;
  std::vector<std::string> tokens;
  const std::size_t count = SessionWatch::kSlice * 2 + 3;
  for (std::size_t i = 0; i < count; ++i) {
    tokens.push_back(sessions_.open(river_));
    sockets.push_back(signed_in(chat_, tokens.back()));
  }
  for (const auto& token : tokens) sessions_.revoke(token);
  scheduler_.advance(2000ms);
  EXPECT_EQ(chat_.of("/").size(), 3u) << "two slices a second apart";
  scheduler_.advance(1000ms);
  EXPECT_EQ(chat_.of("/").size(), 0u);
}

}  // namespace
}  // namespace kavro::chat
