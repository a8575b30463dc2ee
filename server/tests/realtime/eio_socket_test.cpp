#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "realtime/eio_server.h"
#include "support/realtime_fakes.h"

namespace kavro::realtime {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeWebSocket;

struct RecordingListener : EioSocket::Listener {
  void on_text(std::string text) override { messages.emplace_back(std::move(text), false); }
  void on_binary(std::vector<std::uint8_t> bytes) override {
    messages.emplace_back(std::string(bytes.begin(), bytes.end()), true);
  }
  std::optional<std::size_t> on_binary_head(std::span<const std::uint8_t>, std::uint64_t announced) override {
    return static_cast<std::size_t>(announced);
  }
  void on_close(std::string_view reason) override { closed = std::string(reason); }
  std::vector<std::pair<std::string, bool>> messages;
  std::optional<std::string> closed;
};

class EioServerTest : public ::testing::Test {
 protected:
  EioServerTest() {
    options_.ping_interval = 1000ms;
    options_.ping_timeout = 500ms;
    options_.upgrade_timeout = 400ms;
    options_.max_payload = 100;
    options_.max_unauthenticated_payload = 50;
    options_.max_buffered_bytes = 1000;
    options_.max_binary_payload = 500;
    options_.max_sessions = 3;
    options_.max_sessions_per_address = 2;
    server_ = std::make_shared<EioServer>(scheduler_, options_, [this](const auto& socket, const net::HttpRequest&) {
      sockets_.push_back(socket);
      listener_ = std::make_shared<RecordingListener>();
      socket->set_listener(listener_);
    });
  }

  std::shared_ptr<Answer> request(std::string method, std::string query, std::string body = {},
                                  std::string from = "127.0.0.1") {
    auto answer = std::make_shared<Answer>();
    server_->handle_request(
        net::HttpRequest{std::move(method), "/socket.io/?" + query, {}, std::move(body), std::move(from)},
        testing::responder_into(answer));
    return answer;
  }
  std::shared_ptr<Answer> poll() { return request("GET", "EIO=4&transport=polling&sid=" + sid_); }
  std::shared_ptr<Answer> post(std::string body) {
    return request("POST", "EIO=4&transport=polling&sid=" + sid_, std::move(body));
  }

  nlohmann::json handshake(std::string from = "127.0.0.1") {
    const auto answer = request("GET", "EIO=4&transport=polling&t=abc", {}, std::move(from));
    EXPECT_TRUE(answer->given());
    EXPECT_EQ(answer->body().front(), '0');
    auto open = nlohmann::json::parse(answer->body().substr(1));
    sid_ = open["sid"];
    return open;
  }

  // A WebSocket through the upgrade handler; nothing when the upgrade was refused.
  std::shared_ptr<FakeWebSocket> open_websocket(const std::string& query) {
    auto result = server_->handle_upgrade(net::HttpRequest{"GET", "/socket.io/?" + query, {}, {}, "127.0.0.1"});
    auto* accept = std::get_if<net::WebSocketAccept>(&result);
    if (!accept) return nullptr;
    auto ws = std::make_shared<FakeWebSocket>();
    accept->on_open(ws);
    return ws;
  }

  void send(std::string_view message) {
    const EioFrame frame = EioFrame::text(EioType::message, message);
    sockets_.back()->send(std::span(&frame, 1));
  }

  testing::ManualScheduler scheduler_;
  EioOptions options_;
  std::shared_ptr<EioServer> server_;
  std::vector<std::shared_ptr<EioSocket>> sockets_;
  std::shared_ptr<RecordingListener> listener_;
  std::string sid_;
};

TEST_F(EioServerTest, HandshakeOpensAPollingSession) {
  const auto open = handshake();
  EXPECT_EQ(open, (nlohmann::json{{"sid", sid_},
                                  {"upgrades", {"websocket"}},
                                  {"pingInterval", 1000},
                                  {"pingTimeout", 500},
                                  {"maxPayload", 100}}));
  EXPECT_EQ(sid_.size(), 20u);
  EXPECT_EQ(server_->size(), 1u);
}

TEST_F(EioServerTest, RefusesRequestsItCannotServe) {
  handshake();
  const struct {
    std::string method, query;
    int status, code;
  } cases[] = {
      {"GET", "EIO=3&transport=polling", 400, 5},
      {"GET", "transport=polling", 400, 5},
      {"GET", "EIO=4&transport=flash", 400, 0},
      {"GET", "EIO=4&transport=polling&sid=unknown", 400, 1},
      {"POST", "EIO=4&transport=polling", 400, 2},   // a handshake is a GET
      {"GET", "EIO=4&transport=websocket", 400, 3},  // not an upgrade request
      {"PUT", "EIO=4&transport=polling&sid=" + sid_, 400, 3},
  };
  for (const auto& c : cases) {
    const auto answer = request(c.method, c.query);
    ASSERT_TRUE(answer->given()) << c.query;
    EXPECT_EQ(answer->response->status, c.status) << c.query;
    EXPECT_EQ(nlohmann::json::parse(answer->body())["code"], c.code) << c.query;
  }
}

TEST_F(EioServerTest, APollWaitsAndTakesEverythingSentInOneTurn) {
  handshake();
  const auto waiting = poll();
  EXPECT_FALSE(waiting->given());
  send("a");
  send("b");
  scheduler_.drain();
  ASSERT_TRUE(waiting->given());
  EXPECT_EQ(waiting->body(),
            "4a\x1e"
            "4b");
  EXPECT_EQ(waiting->response->header("Content-Type"), "text/plain; charset=UTF-8");
}

// The attack: one polling body of thousands of packets held the whole process while it was
// handled. A body is handled one packet a turn of the loop, as a WebSocket's messages are, and
// answered once it is all handled; a second body meanwhile is refused.
TEST_F(EioServerTest, PostsDeliverTheirMessagesInOrderOneATurn) {
  handshake();
  const auto answer = post(
      "4first\x1e"
      "bAAE=\x1e"
      "4third");
  EXPECT_EQ(listener_->messages.size(), 1u) << "the rest waits for later turns";
  EXPECT_FALSE(answer->given());
  scheduler_.drain();
  EXPECT_EQ(answer->body(), "ok");
  EXPECT_EQ(listener_->messages, (std::vector<std::pair<std::string, bool>>{
                                     {"first", false}, {std::string("\x00\x01", 2), true}, {"third", false}}));

  const auto busy = post(
      "4a\x1e"
      "4b");
  const auto overlapping = post("4c");
  EXPECT_EQ(overlapping->response->status, 400);
  scheduler_.drain();
  EXPECT_TRUE(busy->given());
  EXPECT_EQ(listener_->closed, "data request overlap from client");
}

TEST_F(EioServerTest, HeartbeatKeepsAnsweringClientsAndDropsSilentOnes) {
  handshake();
  auto waiting = poll();
  scheduler_.advance(999ms);
  EXPECT_FALSE(waiting->given());
  scheduler_.advance(1ms);
  ASSERT_TRUE(waiting->given());
  EXPECT_EQ(waiting->body(), "2");
  post("3");  // pong in time
  scheduler_.advance(900ms);
  EXPECT_FALSE(listener_->closed);

  waiting = poll();
  scheduler_.advance(100ms);
  EXPECT_EQ(waiting->body(), "2");
  waiting = poll();
  scheduler_.advance(500ms);  // no pong this time
  EXPECT_EQ(waiting->body(), "1");
  EXPECT_EQ(listener_->closed, "ping timeout");
  EXPECT_EQ(nlohmann::json::parse(poll()->body())["code"], 1);
  EXPECT_EQ(server_->size(), 0u);
}

TEST_F(EioServerTest, ProtocolErrorsCloseTheSession) {
  const struct {
    std::string body;
    int status;
    std::string reason;
  } cases[] = {
      {"4ok\x1e"
       "9bad",
       400, "parse error"},
      {"", 400, "parse error"},
      {"2", 200, "parse error"},  // clients do not ping in protocol 4
      {"1", 200, "transport close"},
      {std::string(101, '4'), 413, "payload too large"},
  };
  for (const auto& c : cases) {
    handshake();
    const auto answer = post(c.body);
    scheduler_.drain();
    ASSERT_TRUE(answer->given()) << c.body;
    EXPECT_EQ(answer->response->status, c.status) << c.body;
    EXPECT_EQ(listener_->closed, c.reason) << c.body;
    EXPECT_EQ(nlohmann::json::parse(poll()->body())["code"], 1) << c.body;
  }
}

TEST_F(EioServerTest, TwoPollsAtOnceCloseTheSession) {
  handshake();
  const auto first = poll();
  const auto second = poll();
  EXPECT_EQ(second->response->status, 400);
  EXPECT_EQ(first->body(), "1");
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "overlap from client");
}

TEST_F(EioServerTest, UpgradesFromPollingToWebSocket) {
  handshake();
  const auto waiting = poll();
  const auto ws = open_websocket("EIO=4&transport=websocket&sid=" + sid_);
  ASSERT_TRUE(ws);
  // One upgrade at a time: as the reference server does, a second is accepted and closed at once.
  const auto second = open_websocket("EIO=4&transport=websocket&sid=" + sid_);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->closed);

  ws->receive("2probe");
  EXPECT_EQ(ws->take(), std::vector<std::string>{"3probe"});
  // The waiting poll returns at once so that the client can pause polling; so does any other.
  EXPECT_EQ(waiting->body(), "6");
  EXPECT_EQ(poll()->body(), "6");

  send("queued during the upgrade");
  ws->receive("5");
  EXPECT_EQ(ws->take(), std::vector<std::string>{"4queued during the upgrade"});
  send("after");
  EXPECT_EQ(ws->take(), std::vector<std::string>{"4after"});
  ws->receive("4from the client");
  ws->receive("bytes", true);
  EXPECT_EQ(listener_->messages,
            (std::vector<std::pair<std::string, bool>>{{"from the client", false}, {"bytes", true}}));
  EXPECT_EQ(poll()->response->status, 400) << "polling is over for this sid";
  const auto late = open_websocket("EIO=4&transport=websocket&sid=" + sid_);
  ASSERT_TRUE(late) << "a WebSocket for an upgraded session is accepted";
  EXPECT_TRUE(late->closed) << "and closed at once";
  EXPECT_TRUE(late->take().empty());

  scheduler_.advance(1000ms);
  EXPECT_EQ(ws->take(), std::vector<std::string>{"2"});
  ws->drop();
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "transport close");
}

TEST_F(EioServerTest, AnUpgradeThatStallsIsDropped) {
  handshake();
  const auto ws = open_websocket("EIO=4&transport=websocket&sid=" + sid_);
  ws->receive("2probe");
  scheduler_.advance(400ms);
  EXPECT_TRUE(ws->closed);
  const auto waiting = poll();
  EXPECT_FALSE(waiting->given()) << "back to plain long-polling";
  scheduler_.advance(600ms);
  EXPECT_EQ(waiting->body(), "2");
  EXPECT_TRUE(open_websocket("EIO=4&transport=websocket&sid=" + sid_));
}

TEST_F(EioServerTest, HandshakesOverWebSocketDirectly) {
  const auto ws = open_websocket("EIO=4&transport=websocket");
  ASSERT_TRUE(ws);
  const auto frames = ws->take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(frames[0].substr(1))["upgrades"], nlohmann::json::array());
  ws->receive("garbage");
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "parse error");
  EXPECT_TRUE(ws->closed);
}

// As the reference server does: a close packet posted while a poll waits answers that poll with
// a noop, then the session ends.
TEST_F(EioServerTest, AClientsCloseAnswersTheWaitingPollWithANoop) {
  handshake();
  const auto waiting = poll();
  send("never delivered");
  post("1");
  EXPECT_EQ(waiting->body(), "6");
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "transport close");
  EXPECT_EQ(nlohmann::json::parse(poll()->body())["code"], 1);
}

TEST_F(EioServerTest, AGracefulCloseWaitsForTheNextPoll) {
  handshake();
  send("last words");
  sockets_.back()->close("server namespace disconnect");
  EXPECT_EQ(poll()->body(),
            "4last words\x1e"
            "1");
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "server namespace disconnect");

  handshake();
  send("never fetched");
  sockets_.back()->close("bye");
  scheduler_.advance(1000ms);
  EXPECT_EQ(listener_->closed, "bye");
  EXPECT_EQ(server_->size(), 0u);
}

TEST_F(EioServerTest, OnlyAuthenticatedSessionsTakeTheFullPayload) {
  const auto limit_of = [this](const std::string& query) { return server_->body_limit("/socket.io/?" + query); };
  const std::string message = "4" + std::string(59, 'x');
  EXPECT_EQ(limit_of("EIO=4&transport=polling"), 50u) << "a handshake";
  EXPECT_EQ(limit_of("EIO=4&transport=polling&sid=unknown"), 50u);

  handshake();
  EXPECT_EQ(limit_of("EIO=4&transport=polling&sid=" + sid_), 50u);
  EXPECT_EQ(post(message)->response->status, 413);
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "payload too large");

  handshake();
  const auto candidate = open_websocket("EIO=4&transport=websocket&sid=" + sid_);
  EXPECT_EQ(candidate->max_text_bytes, 50u);
  EXPECT_EQ(candidate->max_binary_bytes, 0u);
  sockets_.back()->set_authenticated();
  EXPECT_EQ(candidate->max_text_bytes, 100u) << "an upgrade under way";
  EXPECT_EQ(candidate->max_binary_bytes, 500u);
  EXPECT_EQ(limit_of("EIO=4&transport=polling&sid=" + sid_), 100u);
  const auto posted = post(message);
  scheduler_.drain();
  EXPECT_EQ(posted->body(), "ok");
  EXPECT_EQ(listener_->messages.size(), 1u);
  // The listener refused a body too large for it: the session ends as if it had read it.
  server_->body_refused("/socket.io/?EIO=4&transport=polling&sid=" + sid_);
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "payload too large");
  EXPECT_TRUE(candidate->closed);

  const auto direct = open_websocket("EIO=4&transport=websocket");
  EXPECT_EQ(direct->max_text_bytes, 50u);
  EXPECT_EQ(direct->max_binary_bytes, 0u) << "no binary message before sign-in";
  sockets_.back()->set_authenticated();
  EXPECT_EQ(direct->max_text_bytes, 100u);
  EXPECT_EQ(direct->max_binary_bytes, 500u);
}

TEST_F(EioServerTest, BoundsWhatWaitsForASlowClientAndTheSessionCount) {
  handshake();
  for (int i = 0; i < 12; ++i) send(std::string(99, 'x'));
  scheduler_.drain();
  EXPECT_EQ(listener_->closed, "slow client");

  // One address holds two sessions at most, the server three.
  handshake("127.0.0.1");
  handshake("127.0.0.1");
  EXPECT_EQ(request("GET", "EIO=4&transport=polling", {}, "127.0.0.1")->response->status, 503);
  EXPECT_FALSE(open_websocket("EIO=4&transport=websocket")) << "over WebSocket neither";
  handshake("::ffff:127.0.0.2");
  EXPECT_EQ(request("GET", "EIO=4&transport=polling", {}, "127.0.0.3")->response->status, 503);
  // A session that ends gives its address's place back.
  sockets_.at(1)->abort("gone");
  handshake("127.0.0.1");
}

}  // namespace
}  // namespace kavro::realtime
