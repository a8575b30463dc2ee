#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/session_store.h"
#include "account/user_store.h"
#include "chat/session/ban_watch.h"
#include "chat/session/handshake.h"
#include "realtime/realtime.h"
#include "support/realtime_fakes.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

const account::OAuthClient kClient{"kavro-desktop", "http://127.0.0.1:8470/callback"};

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chat_.of("/").set_authenticator(chat_handshake(service_));
    voice_.of("/").set_authenticator(voice_handshake(service_));
    river_ = std::get<account::UserRecord>(users_.create("river", "River Song", "h")).id;
    token_ = sessions_.open(river_);
  }

  static std::shared_ptr<testing::FakeWebSocket> open(realtime::Realtime& rt) {
    auto result =
        rt.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->take();  // the open packet
    return ws;
  }

  // The answer to a CONNECT with that auth payload.
  static std::string connect(const std::shared_ptr<testing::FakeWebSocket>& ws, const json& auth) {
    ws->receive("40" + auth.dump());
    const auto frames = ws->take();
    return frames.empty() ? std::string() : frames.front();
  }

  testing::TestDatabase data_;
  account::UserStore users_{data_.db()};
  account::SessionStore sessions_{data_.db(), account::SessionKind::chat};
  SessionService service_{data_.db(), kClient};
  testing::ManualScheduler scheduler_;
  realtime::Realtime chat_{scheduler_};
  realtime::Realtime voice_{scheduler_};
  std::int64_t river_ = 0;
  std::string token_;
};

TEST_F(HandshakeTest, ALiveTokenJoinsAndItsDeviceIsRemembered) {
  const auto ws = open(chat_);
  EXPECT_TRUE(
      connect(ws, {{"token", token_}, {"deviceId", "0B5E7A8C-1D2E-4F30-8A9B-0C1D2E3F4A5B"}}).starts_with("40{\"sid\""));
  ASSERT_EQ(chat_.of("/").sockets_of(river_).size(), 1u);
  const auto socket = chat_.of("/").find(chat_.of("/").sockets_of(river_).front());
  EXPECT_EQ(socket->session().device_id, "0b5e7a8c-1d2e-4f30-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(sessions_.find(token_)->device_id, "0b5e7a8c-1d2e-4f30-8a9b-0c1d2e3f4a5b");

  // The device id is no credential: a strange one is ignored, not refused.
  EXPECT_TRUE(connect(open(chat_), {{"token", token_}, {"deviceId", "<script>"}}).starts_with("40{\"sid\""));
  EXPECT_TRUE(connect(open(voice_), {{"token", token_}}).starts_with("40{\"sid\""));
  EXPECT_EQ(voice_.of("/").sockets_of(river_).size(), 1u);
}

TEST_F(HandshakeTest, BadTokensAreRefusedAtTheHandshake) {
  const auto revoked = sessions_.open(river_);
  sessions_.revoke(revoked);
  const auto banned_user = std::get<account::UserRecord>(users_.create("pond", "Amy", "h")).id;
  const auto banned_token = sessions_.open(banned_user);
  users_.ban("pond", std::nullopt);
  const json refusals[] = {json::object(),
                           {{"token", ""}},
                           {{"token", 42}},
                           {{"token", "made-up"}},
                           {{"token", revoked}},
                           {{"token", banned_token}},
                           {{"token", std::string(300, 'a')}}};
  for (auto* rt : {&chat_, &voice_}) {
    for (const auto& auth : refusals) {
      EXPECT_EQ(connect(open(*rt), auth), "44{\"message\":\"Unauthorized\"}") << auth;
    }
  }
  EXPECT_EQ(chat_.of("/").size(), 0u);
}

TEST_F(HandshakeTest, ABanReachesTheSocketsWithinASecondAndEndsThem) {
  BanWatch watch(scheduler_, data_.db(), chat_.of("/"), {&chat_.of("/"), &voice_.of("/")});
  const auto chat_ws = open(chat_);
  const auto voice_ws = open(voice_);
  connect(chat_ws, {{"token", token_}});
  connect(voice_ws, {{"token", token_}});
  const auto other = std::get<account::UserRecord>(users_.create("pond", "Amy", "h")).id;
  const auto bystander = open(chat_);
  connect(bystander, {{"token", sessions_.open(other)}});

  users_.ban("river", "Spamming invites");
  scheduler_.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(chat_ws->take(), (std::vector<std::string>{"42[\"auth:banned\",{\"reason\":\"Spamming invites\"}]", "41"}));
  EXPECT_EQ(voice_ws->take(), std::vector<std::string>{"41"}) << "the voice socket is closed without the push";
  EXPECT_TRUE(chat_.of("/").sockets_of(river_).empty());
  EXPECT_TRUE(voice_.of("/").sockets_of(river_).empty());
  EXPECT_TRUE(bystander->take().empty());
  EXPECT_EQ(chat_.of("/").sockets_of(other).size(), 1u);

  // A reconnect is refused, and the event is not acted on twice.
  EXPECT_EQ(connect(open(chat_), {{"token", token_}}), "44{\"message\":\"Unauthorized\"}");
  scheduler_.advance(std::chrono::milliseconds(3000));
  EXPECT_TRUE(bystander->take().empty());
}

}  // namespace
}  // namespace kavro::chat
