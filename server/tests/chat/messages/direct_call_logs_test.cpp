#include <memory>
#include <string>
#include <vector>

#include "chat/messages/call_logs.h"
#include "chat/messages/direct_call_logs.h"
#include "chat/messages/messages.h"
#include "realtime/realtime.h"
#include "service/request_binding.h"
#include "support/group_fixture.h"
#include "support/realtime_fakes.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using Client = std::shared_ptr<testing::FakeWebSocket>;

// 10:00:00.000 on some day, in ms since the epoch.
constexpr std::int64_t kTen = 1'767'261'600'000;

TEST(DirectCallOutcomeTest, AnAnsweredCallLastsItsRoundedSecondsAndAnUnansweredOneIsMissed) {
  struct Case {
    std::optional<std::int64_t> answered_at;
    std::int64_t ended_at;
    std::string status;
    std::int64_t duration;
  };
  const std::vector<Case> cases = {
      {kTen, kTen + 89'600, "ended", 90},         {kTen, kTen + 89'499, "ended", 89}, {kTen, kTen + 400, "ended", 0},
      {kTen, kTen - 5'000, "ended", 0},  // a clock that stepped back
      {std::nullopt, kTen + 30'000, "missed", 0},
  };
  for (const auto& c : cases) {
    const auto outcome = direct_call_outcome(c.answered_at, c.ended_at);
    EXPECT_EQ(outcome.status, c.status) << c.ended_at - kTen;
    EXPECT_EQ(outcome.duration, c.duration) << c.ended_at - kTen;
  }
}

// The "call:log" binding on chat sockets over fake WebSockets, and the journal the voice service
// writes to.
class DirectCallLogsTest : public GroupFixture {
 protected:
  DirectCallLogsTest() {
    chat_.set_authenticator([](const realtime::ConnectRequest& request) -> realtime::AuthResult {
      return realtime::Session{request.auth.at("user").get<std::int64_t>(), "", {}};
    });
    bind_call_logs(db_.db(), chat_, grants_, logs_);
  }

  Client client(std::int64_t user) {
    auto result =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->receive("40" + json{{"user", user}}.dump());
    ws->take();
    return ws;
  }

  // Sends "call:log" for the peer; the frames that come back are read with `frames`.
  void claim(const Client& ws, std::int64_t peer, int id,
             const json& extra = {{"status", "ended"}, {"duration", 3600}}) {
    json payload = {{"kind", "dm"}, {"peerId", peer}};
    payload.update(extra);
    ws->receive("42" + std::to_string(id) + json::array({"call:log", payload}).dump());
  }
  // The acknowledgement of request `id`, waiting for the loop until it comes.
  json ack(const Client& ws, int id) {
    const std::string prefix = "43" + std::to_string(id) + "[";
    json got;
    loop_.run_until([&] {
      for (const auto& frame : ws->take()) {
        if (frame.starts_with(prefix)) got = json::parse(frame.substr(prefix.size() - 1))[0];
        if (frame.starts_with("42")) heard_.push_back(json::parse(frame.substr(2)));
      }
      return !got.is_null();
    });
    return got;
  }
  // Runs the loop until `ws` was pushed a message, which is returned.
  json pushed(const Client& ws) {
    json got;
    loop_.run_until([&] {
      for (const auto& frame : ws->take()) {
        if (frame.starts_with("42")) got = json::parse(frame.substr(2));
      }
      return !got.is_null();
    });
    return got;
  }
  json history(std::int64_t viewer, std::int64_t other) {
    return answer(messages_.history(viewer, ChatKind::direct, {{"recipientId", other}})).at("messages");
  }

  testing::ThreadSafeScheduler loop_;
  realtime::Realtime realtime_{loop_};
  realtime::Namespace& chat_ = realtime_.of("/");
  CallLogGrants grants_;
  DirectCallLogs logs_{db_.db(), chat_, clock_.clock()};
  Messages messages_{db_.db(), clock_.clock()};
  std::vector<json> heard_;
};

TEST_F(DirectCallLogsTest, EveryCallLeavesOneLogThatBothHearAndTheCallerClaimsOnce) {
  const auto bob = client(bob_);
  const auto carol = client(carol_);
  logs_.call_placed(bob_, carol_);
  // The caller's claim runs ahead of the hang-up, which travels on the voice socket.
  claim(bob, carol_, 1);
  logs_.call_ended(bob_, carol_, kTen, kTen + 89'600);

  const auto acked = ack(bob, 1);
  ASSERT_TRUE(acked.contains("message")) << acked.dump();
  EXPECT_EQ(acked.at("message").at("call_meta"), (json{{"status", "ended"}, {"duration", 90}}))
      << "the service's own record, not what the claim said";
  EXPECT_EQ(acked.at("message").at("sender_id"), bob_);
  const auto at_carol = pushed(carol);
  EXPECT_EQ(at_carol[0], "message:received");
  EXPECT_EQ(at_carol[1].at("senderId"), bob_);
  EXPECT_EQ(at_carol[1].at("message"), acked.at("message"));

  claim(bob, carol_, 2);
  EXPECT_EQ(ack(bob, 2).at("error"), "There is no call of yours to log.") << "once per call";
  EXPECT_EQ(history(carol_, bob_).size(), 1u);
  EXPECT_EQ(history(bob_, carol_), history(carol_, bob_));
}

TEST_F(DirectCallLogsTest, AnUnansweredCallIsMissedAndOnlyItsCallerMayClaimIt) {
  const auto bob = client(bob_);
  const auto carol = client(carol_);
  const auto eve = client(eve_);
  logs_.call_placed(bob_, carol_);
  logs_.call_ended(bob_, carol_, std::nullopt, kTen);
  EXPECT_EQ(pushed(bob)[1].at("message").at("call_meta"), (json{{"status", "missed"}, {"duration", 0}}))
      << "the caller's devices hear it too";

  struct Case {
    const char* why;
    const Client& who;
    json payload;
  };
  const std::vector<Case> refused = {
      {"the callee", carol, {{"kind", "dm"}, {"peerId", bob_}}},
      {"someone else", eve, {{"kind", "dm"}, {"peerId", carol_}}},
      {"the caller naming another peer", bob, {{"kind", "dm"}, {"peerId", eve_}}},
      {"no peer", bob, {{"kind", "dm"}}},
      {"a text id", bob, {{"kind", "dm"}, {"peerId", std::to_string(carol_)}}},
  };
  int id = 10;
  for (const auto& c : refused) {
    c.who->receive("42" + std::to_string(++id) + json::array({"call:log", c.payload}).dump());
    EXPECT_TRUE(ack(c.who, id).contains("error")) << c.why;
  }
  claim(bob, carol_, 20);
  EXPECT_EQ(ack(bob, 20).at("message").at("call_meta").at("status"), "missed") << "the refusals took nothing";
  EXPECT_EQ(history(carol_, bob_).size(), 1u) << "nothing refused was stored";

  // A new call between the two starts afresh.
  logs_.call_placed(bob_, carol_);
  claim(bob, carol_, 21);
  logs_.call_ended(bob_, carol_, kTen, kTen + 2'000);
  EXPECT_EQ(ack(bob, 21).at("message").at("call_meta"), (json{{"status", "ended"}, {"duration", 2}}));
  EXPECT_EQ(history(carol_, bob_).size(), 2u);
}

TEST_F(DirectCallLogsTest, ACallPlacedWhileTheLastLogIsWrittenIsAnsweredWithItsOwnLog) {
  const auto bob = client(bob_);
  logs_.call_placed(bob_, carol_);
  logs_.call_ended(bob_, carol_, std::nullopt, kTen);
  // The next call goes out before the first log is stored.
  logs_.call_placed(bob_, carol_);
  claim(bob, carol_, 1);
  logs_.call_ended(bob_, carol_, kTen + 10'000, kTen + 13'000);
  EXPECT_EQ(ack(bob, 1).at("message").at("call_meta"), (json{{"status", "ended"}, {"duration", 3}}));
  loop_.run_until([&] { return history(carol_, bob_).size() == 2; });
}

}  // namespace
}  // namespace kavro::chat
