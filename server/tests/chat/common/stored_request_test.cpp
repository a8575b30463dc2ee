#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/common/request_binding.h"
#include "realtime/realtime.h"
#include "support/realtime_fakes.h"
#include "support/test_database.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// "Acknowledged" means kept: a send's acknowledgement and pushes leave only once the database has
// flushed its commit, so they survive a crash of the machine as well as of the process.
class StoredRequestTest : public ::testing::Test {
 protected:
  StoredRequestTest() {
    chat_.set_authenticator([](const realtime::ConnectRequest& request) -> realtime::AuthResult {
      return net::Session{request.auth.at("user").get<std::int64_t>(), "", {}};
    });
    bind_stored_request(chat_, db_, "note:send", [this](std::int64_t caller, const json& payload) -> Outcome {
      if (!payload.contains("text")) return fail("No text.");
      const auto id = db_.write([&](store::Transaction& tx) {
        return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {payload.at("text").get<std::string>()})
            .last_insert_id;
      });
      return Reply{{{"id", id}}, {Push{{caller, 2}, "note:new", {{"id", id}}, true}}};
    });
  }

  std::shared_ptr<testing::FakeWebSocket> client(std::int64_t user) {
    auto result =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->receive("40" + json{{"user", user}}.dump());
    ws->take();
    return ws;
  }

  testing::TestDatabase data_;
  store::Database& db_ = data_.db();
  testing::ThreadSafeScheduler loop_;
  realtime::Realtime realtime_{loop_};
  realtime::Namespace& chat_ = realtime_.of("/");
};

TEST_F(StoredRequestTest, TheAcknowledgementAndPushesWaitForTheFlush) {
  const auto sender = client(1);
  const auto other = client(2);
  sender->receive("421[\"note:send\",{\"text\":\"kept\"}]");
  EXPECT_TRUE(sender->take().empty()) << "not before the flush";
  EXPECT_TRUE(other->take().empty());

  // The flush thread hands the answer to the loop.
  std::vector<std::string> acked;
  loop_.run_until([&] {
    for (auto& frame : sender->take()) acked.push_back(frame);
    return !acked.empty();
  });
  EXPECT_EQ(acked, std::vector<std::string>{"431[{\"id\":1}]"});
  loop_.run_until([&] { return !other->sent.empty(); });
  EXPECT_EQ(other->take(), std::vector<std::string>{"42[\"note:new\",{\"id\":1}]"});

  sender->receive("422[\"note:send\",{}]");
  EXPECT_EQ(sender->take(), std::vector<std::string>{"432[{\"error\":\"No text.\"}]"}) << "a refusal waits for nothing";
}

}  // namespace
}  // namespace kavro::chat
