#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "realtime/realtime.h"
#include "service/request_binding.h"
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
        return tx
            .exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {payload.at("text").get<std::string>()})
            .last_insert_id;
      });
      return Reply{{{"id", id}}, {Push{{caller, 2}, "note:new", {{"id", id}}, true}}};
    });
    // The same off the loop: writes on the store's writer thread, reads on a reader thread.
    bind_written_request(chat_, db_, "note:write", [this](std::int64_t caller, const json& payload) -> Outcome {
      handler_threads_.push_back(std::this_thread::get_id());
      if (payload.value("fail", false)) throw std::runtime_error("broken");
      if (!payload.contains("text")) return fail("No text.");
      const auto id = db_.write([&](store::Transaction& tx) {
        return tx
            .exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {payload.at("text").get<std::string>()})
            .last_insert_id;
      });
      return Reply{{{"id", id}}, {Push{{caller, 2}, "note:new", {{"id", id}}, true}}};
    });
    bind_read_request(chat_, db_, "note:count", [this](std::int64_t, const json&) -> Outcome {
      handler_threads_.push_back(std::this_thread::get_id());
      return Reply{
          {{"count", db_.read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM users")->int64(0); })}},
          {}};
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

  // Frames from `ws` until `count` have come, running what the store's threads hand the loop.
  std::vector<std::string> frames(testing::FakeWebSocket& ws, std::size_t count) {
    std::vector<std::string> out;
    loop_.run_until([&] {
      for (auto& frame : ws.take()) out.push_back(frame);
      return out.size() >= count;
    });
    return out;
  }

  testing::TestDatabase data_;
  store::Database& db_ = data_.db();
  testing::ThreadSafeScheduler loop_;
  realtime::Realtime realtime_{loop_};
  realtime::Namespace& chat_ = realtime_.of("/");
  // Written by the handlers on the store's threads, read once their answers are in.
  std::vector<std::thread::id> handler_threads_;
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

TEST_F(StoredRequestTest, WritesOffTheLoopAnswerOnceFlushedAndPushInOrder) {
  const auto sender = client(1);
  const auto other = client(2);
  auto& store = dynamic_cast<store::SqliteDatabase&>(db_);
  const auto groups_before = store.groups();
  for (const auto* text : {"a", "b", "c"})
    sender->receive("42" + std::to_string(text[0] - 'a' + 1) + "[\"note:write\",{\"text\":\"" + text + "\"}]");
  sender->receive("424[\"note:write\",{}]");
  sender->receive("425[\"note:write\",{\"fail\":true}]");
  EXPECT_TRUE(sender->take().empty()) << "nothing is answered on the loop itself";
  auto acks = frames(*sender, 5);
  std::sort(acks.begin(), acks.end());
  EXPECT_EQ(acks, (std::vector<std::string>{"431[{\"id\":1}]", "432[{\"id\":2}]", "433[{\"id\":3}]",
                                            "434[{\"error\":\"No text.\"}]", "435[{\"error\":\"Internal error\"}]"}));
  EXPECT_EQ(frames(*other, 3), (std::vector<std::string>{"42[\"note:new\",{\"id\":1}]", "42[\"note:new\",{\"id\":2}]",
                                                         "42[\"note:new\",{\"id\":3}]"}));
  ASSERT_EQ(handler_threads_.size(), 5u);
  for (const auto& thread : handler_threads_) EXPECT_NE(thread, std::this_thread::get_id());
  // What came in one turn of the loop went to the writer together: one transaction for all.
  EXPECT_EQ(store.groups() - groups_before, 1u);
}

TEST_F(StoredRequestTest, ReadsOffTheLoopAnswerThroughIt) {
  const auto reader = client(1);
  reader->receive("421[\"note:count\",{}]");
  EXPECT_TRUE(reader->take().empty());
  EXPECT_EQ(frames(*reader, 1), std::vector<std::string>{"431[{\"count\":0}]"});
  ASSERT_EQ(handler_threads_.size(), 1u);
  EXPECT_NE(handler_threads_[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace kavro::chat
