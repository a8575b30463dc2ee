#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/blocking_worker.h"
#include "realtime/realtime.h"
#include "service/request_binding.h"
#include "support/realtime_fakes.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::FakeWebSocket;

// Chat sockets over fake WebSockets, signed in as the user their auth names.
class RequestBindingTest : public ::testing::Test {
 protected:
  RequestBindingTest() {
    chat_.set_authenticator([](const realtime::ConnectRequest& request) -> realtime::AuthResult {
      return realtime::Session{request.auth.at("user").get<std::int64_t>(), "", {}};
    });
  }

  std::shared_ptr<FakeWebSocket> client(std::int64_t user) {
    auto result =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->receive("40" + json{{"user", user}}.dump());
    ws->take();  // the open packet and the CONNECT answer
    return ws;
  }

  testing::ManualScheduler scheduler_;
  realtime::Realtime realtime_{scheduler_};
  realtime::Namespace& chat_ = realtime_.of("/");
};

TEST_F(RequestBindingTest, AReplyIsAcknowledgedThenPushedAndAFailureIsTheErrorAcknowledgement) {
  bind_request(chat_, "note:save", [](std::int64_t caller, const json& payload) -> Outcome {
    if (!payload.contains("text")) return Failure{"Slow down.", "rate_limit", 1500};
    return Reply{{{"saved", true}},
                 {Push{{caller, 2}, "note:saved", {{"by", caller}}, true}, Push{{2, 2}, "note:seen", json::object()}}};
  });
  const auto sender = client(1);
  const auto senders_other_device = client(1);
  const auto other = client(2);

  sender->receive(R"(421["note:save",{"text":"hi"}])");
  EXPECT_EQ(sender->take(), (std::vector<std::string>{R"(431[{"saved":true}])"}))
      << "the sending socket has the acknowledgement instead of the push";
  EXPECT_EQ(senders_other_device->take(), (std::vector<std::string>{R"(42["note:saved",{"by":1}])"}));
  EXPECT_EQ(other->take(), (std::vector<std::string>{R"(42["note:saved",{"by":1}])", R"(42["note:seen",{}])"}))
      << "each user once";

  sender->receive(R"(422["note:save",{}])");
  EXPECT_EQ(sender->take(),
            (std::vector<std::string>{R"(432[{"code":"rate_limit","error":"Slow down.","retryAfterMs":1500}])"}));
  EXPECT_TRUE(other->take().empty());
}

TEST_F(RequestBindingTest, UsersWithNoSocketToReachAreSkippedAndTheOthersGetThePushWhole) {
  bind_request(chat_, "note:save", [](std::int64_t caller, const json&) -> Outcome {
    // 9 is offline and sorts last, 1 has only the sending socket.
    return Reply{{{"saved", true}}, {Push{{9, caller, 2, 9}, "note:saved", {{"by", caller}, {"text", "hi"}}, true}}};
  });
  const auto sender = client(1);
  const auto other = client(2);

  sender->receive(R"(421["note:save",{}])");
  EXPECT_EQ(sender->take(), (std::vector<std::string>{R"(431[{"saved":true}])"}));
  EXPECT_EQ(other->take(), (std::vector<std::string>{R"(42["note:saved",{"by":1,"text":"hi"}])"}));
}

TEST_F(RequestBindingTest, ADeferredRequestIsAnsweredWhenItsOutcomeComes) {
  std::vector<Answer> waiting;
  bind_deferred(chat_, "bot:ask",
                [&waiting](std::int64_t, const json&, Answer answer) { waiting.push_back(std::move(answer)); });
  const auto asker = client(1);
  const auto other = client(2);

  asker->receive(R"(421["bot:ask",{}])");
  asker->receive(R"(422["bot:ask",{}])");
  scheduler_.drain();
  EXPECT_TRUE(asker->take().empty()) << "nothing is answered before the outcome is known";
  ASSERT_EQ(waiting.size(), 2u);

  waiting[1](Reply{{{"text", "later"}}, {Push{{2}, "bot:answered", {{"to", 1}}}}});
  waiting[1](fail("only the first answer counts"));
  EXPECT_EQ(asker->take(), (std::vector<std::string>{R"(432[{"text":"later"}])"}));
  EXPECT_EQ(other->take(), (std::vector<std::string>{R"(42["bot:answered",{"to":1}])"}));

  waiting.clear();
  EXPECT_EQ(asker->take(), (std::vector<std::string>{R"(431[{"error":"Something went wrong. Try again."}])"}))
      << "a request whose answer was dropped does not wait for the client's time-out";
}

TEST_F(RequestBindingTest, AnAnswerForASocketThatLeftStillPushesToTheOthers) {
  std::optional<Answer> waiting;
  bind_deferred(chat_, "bot:ask", [&waiting](std::int64_t, const json&, Answer answer) { waiting = answer; });
  const auto asker = client(1);
  const auto other = client(2);
  asker->receive(R"(421["bot:ask",{}])");
  asker->drop();
  scheduler_.drain();

  (*waiting)(Reply{{}, {Push{{1, 2}, "bot:answered", json::object()}}});
  EXPECT_EQ(other->take(), (std::vector<std::string>{R"(42["bot:answered",{}])"}));
}

// The shape of a request whose work blocks (hashing, a file, an outbound call): the handler hands
// the work to the worker and returns at once; the worker's answer comes back on the loop.
TEST(DeferredRequest, BlockingWorkRunsOnTheWorkerAndIsAnsweredOnTheLoop) {
  testing::ThreadSafeScheduler loop;
  realtime::Realtime realtime(loop);
  auto& chat = realtime.of("/");
  chat.set_authenticator([](const realtime::ConnectRequest&) -> realtime::AuthResult {
    return realtime::Session{1, "", {}};
  });
  base::BlockingWorker worker(loop, "test");
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  bind_deferred(chat, "slow:work", [&](std::int64_t caller, const json& payload, Answer answer) {
    worker.submit<Outcome>(
        [&work_thread, caller, text = payload.value("text", "")]() -> Outcome {
          work_thread = std::this_thread::get_id();
          return Reply{{{"by", caller}, {"text", text}}, {}};
        },
        [answer](Outcome outcome) { answer(std::move(outcome)); }, fail("Something went wrong."));
  });

  auto upgrade =
      realtime.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
  const auto ws = std::make_shared<FakeWebSocket>();
  std::get<net::WebSocketAccept>(upgrade).on_open(ws);
  ws->receive("40{}");
  ws->take();
  ws->receive(R"(421["slow:work",{"text":"hashed"}])");
  EXPECT_TRUE(ws->take().empty()) << "the handler returned before the work was done";

  std::vector<std::string> frames;
  loop.run_until([&] {
    for (auto& frame : ws->take()) frames.push_back(std::move(frame));
    return !frames.empty();
  });
  EXPECT_EQ(frames, (std::vector<std::string>{R"(431[{"by":1,"text":"hashed"}])"}));
  EXPECT_NE(work_thread, loop_thread);
}

}  // namespace
}  // namespace kavro::chat
