#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chat_areas.h"
#include "realtime/realtime.h"
#include "support/realtime_fakes.h"
#include "support/test_database.h"

namespace kavro::app {
namespace {

using nlohmann::json;

class ChatAreasTest : public ::testing::Test {
 protected:
  void bind() {
    bind_chat_areas({.db = data_.db(),
                     .chat = chat_,
                     .router = router_,
                     .workers = workers_,
                     .loop = scheduler_,
                     .outbound = outbound_,
                     .config = config_,
                     .chat_url = "http://127.0.0.1:8470",
                     .media = {data_.dir() / "media", std::string(32, 'k'), {}},
                     .grants = grants_,
                     .direct_logs = direct_logs_,
                     .call_rights = call_rights_});
  }
  // A chat socket of user 1, its CONNECT answered.
  std::shared_ptr<testing::FakeWebSocket> client() {
    chat_.set_authenticator([](const realtime::ConnectRequest&) -> realtime::AuthResult {
      return realtime::Session{1, "", {}};
    });
    auto upgrade =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(upgrade).on_open(ws);
    ws->receive("40{}");
    ws->take();
    return ws;
  }
  // What `ws` was sent once the work the store's threads handed back has run (reads and sends are
  // answered from there).
  std::vector<std::string> answers(testing::FakeWebSocket& ws) {
    for (int i = 0; i < 500; ++i) {
      scheduler_.drain();
      auto frames = ws.take();
      if (!frames.empty()) return frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  std::int64_t exec(store::Sql sql, store::Params params) {
    return data_.db().write([&](store::Transaction& tx) { return tx.exec(sql, params).last_insert_id; });
  }

  testing::TestDatabase data_;
  testing::ManualScheduler scheduler_;
  realtime::Realtime realtime_{scheduler_};
  realtime::Namespace& chat_ = realtime_.of("/");
  net::Router router_;
  net::WorkerPool workers_{1};
  net::OutboundHttp outbound_{scheduler_, {}};
  // The areas seal what they keep of third parties under keys derived from the secret.
  ServerConfig config_ = [] {
    ServerConfig config;
    config.secret = Secret::from_hex(std::string(64, 'a'));
    return config;
  }();
  chat::CallLogGrants grants_;
  chat::CallRights call_rights_;
  chat::DirectCallLogs direct_logs_{data_.db(), chat_};
};

TEST_F(ChatAreasTest, EveryAreaBindsItsEventsOnceAndAnswersThem) {
  ASSERT_NO_THROW(bind());
  EXPECT_THROW(bind(), std::logic_error) << "a second binding of an event is refused";
  const auto ws = client();
  // The requests every chat kind shares, which two areas once bound in turn.
  for (const char* event : {"conversations:list", "messages:history", "message:edit", "message:delete",
                            "message:reaction:add", "message:reaction:remove", "channel:message:edit", "typing:start",
                            "server:subscribe", "group:create", "friend:list", "media:upload", "call:log"}) {
    SCOPED_TRACE(event);
    ws->receive("421" + json::array({event, json::object()}).dump());
    const auto frames = answers(*ws);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].find("Unknown event"), std::string::npos) << frames[0];
  }
}

// Server pushes go to the members the store names at each push, so subscribing keeps nothing; it
// still tells a member from a stranger.
TEST_F(ChatAreasTest, SubscribingToAServerAnswersMembersOnly) {
  bind();
  const auto user = exec("INSERT INTO users (username, created_at) VALUES ('one', 0)", {});
  const auto other = exec("INSERT INTO users (username, created_at) VALUES ('two', 0)", {});
  const auto own = exec("INSERT INTO servers (name, owner_id, created_at) VALUES ('mine', ?, 0)", {user});
  const auto foreign = exec("INSERT INTO servers (name, owner_id, created_at) VALUES ('theirs', ?, 0)", {other});
  exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {own, user});
  exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {foreign, other});
  ASSERT_EQ(user, 1);

  const auto ws = client();
  ws->receive("421" + json::array({json("server:subscribe"), json(own)}).dump());
  ws->receive("422" + json::array({json("server:subscribe"), json(foreign)}).dump());
  ws->receive("423" + json::array({json("server:subscribe"), json("x")}).dump());
  EXPECT_EQ(ws->take(), (std::vector<std::string>{R"(431[{}])", R"(432[{"error":"Server not found."}])",
                                                  R"(433[{"error":"Server not found."}])"}));
}

// A status change is pushed to every friend and peer: a flood of them is held back with the wait,
// and what was refused is not stored.
TEST_F(ChatAreasTest, StatusChangesAreLimitedPerUser) {
  bind();
  ASSERT_EQ(exec("INSERT INTO users (username, created_at) VALUES ('one', 0)", {}), 1);
  const auto ws = client();
  const auto change = [&](int id, const char* status) {
    ws->receive("42" + std::to_string(id) + json::array({json("user:updateStatus"), json{{"status", status}}}).dump());
    for (const auto& frame : ws->take()) {
      if (frame.starts_with("43" + std::to_string(id) + "[")) return json::parse(frame.substr(frame.find('['))).at(0);
    }
    ADD_FAILURE() << "no answer to " << id;
    return json();
  };
  for (int id = 1; id <= 20; ++id) EXPECT_EQ(change(id, id % 2 ? "idle" : "dnd"), json::object()) << id;
  const auto refused = change(21, "invisible");
  EXPECT_EQ(refused.at("code"), "rate_limit");
  EXPECT_GT(refused.at("retryAfterMs").get<std::int64_t>(), 0);
  const auto stored = data_.db().read(
      [](store::Reader& r) { return r.query_one("SELECT status FROM users WHERE id = 1", {})->text(0); });
  EXPECT_EQ(stored, "dnd");
}

}  // namespace
}  // namespace kavro::app
