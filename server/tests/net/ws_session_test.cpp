#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "net/event_loop.h"
#include "net/http_server.h"
#include "raw_client.h"

namespace kavro::net {
namespace {

using namespace std::chrono_literals;
using testing::next_ws_frame;
using testing::RawClient;
using testing::ws_client_frame;
using testing::WsFrame;

constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// The message the server sends as the `i`th of a burst: sizes around the frame length forms.
std::string burst_message(int i) {
  const std::size_t sizes[] = {1, 125, 126, 70'000, 3};
  return std::string(sizes[i % 5], static_cast<char>('a' + i % 26));
}

// A listener whose WebSockets answer "burst N" with N messages queued in one turn, "bye" by
// closing, and anything else by echoing it; it counts the connections that ended. Its
// connections do their I/O on two loops of their own, beside the loop their handlers run on.
class WsSessionTest : public ::testing::Test {
 protected:
  void start(WebSocketLimits limits = {}) {
    HttpService service;
    service.handle = [](HttpRequest, HttpResponder respond) { respond(make_error(404, "Not found")); };
    service.upgrade = [this, limits](const HttpRequest&) -> UpgradeResult {
      return WebSocketAccept{limits, [this](std::shared_ptr<WebSocket> ws) {
                               std::weak_ptr<WebSocket> weak = ws;
                               ws->start({[weak](std::string text) {
                                            const auto ws = weak.lock();
                                            if (!ws) return;
                                            if (text == "bye") return ws->close();
                                            if (text.starts_with("burst ")) {
                                              const int count = std::stoi(text.substr(6));
                                              for (int i = 0; i < count; ++i)
                                                ws->send(std::make_shared<const std::string>(burst_message(i)), i % 2);
                                              return;
                                            }
                                            ws->send(std::make_shared<const std::string>(text), false);
                                          },
                                          [](std::vector<std::uint8_t>) {},
                                          [this] { ++closed_; },
                                          {}});
                               open_.push_back(std::move(ws));
                             }};
    };
    server_ = std::make_unique<HttpServer>(loop_, "127.0.0.1", 0, std::move(service));
    thread_ = std::thread([this] { loop_.run(); });
  }
  void TearDown() override {
    // A test that stopped the loops itself joined the thread.
    if (!thread_.joinable()) return;
    std::promise<void> done;
    loop_.post([&] {
      server_->stop();
      open_.clear();
      done.set_value();
    });
    done.get_future().wait();
    loop_.stop();
    thread_.join();
  }
  std::unique_ptr<RawClient> open() {
    auto client = std::make_unique<RawClient>(server_->port());
    client->send(kUpgrade);
    const auto response = client->head();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 101")) << response;
    return client;
  }

  EventLoop loop_{2};
  std::unique_ptr<HttpServer> server_;
  std::vector<std::shared_ptr<WebSocket>> open_;
  std::atomic<int> closed_ = 0;
  std::thread thread_;
};

TEST_F(WsSessionTest, DeliversWhatIsQueuedInOrderAndAnswersPings) {
  start();
  auto client = open();
  client->send(ws_client_frame(0x9, "are you there"));
  auto pong = next_ws_frame(*client);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xa);
  EXPECT_EQ(pong->payload, "are you there");

  // A message in two fragments with a ping between them, then a burst of 300 queued at once.
  client->send(ws_client_frame(0x1, "hel", false) + ws_client_frame(0x9, "p") + ws_client_frame(0x0, "lo"));
  EXPECT_EQ(next_ws_frame(*client)->opcode, 0xa);
  EXPECT_EQ(next_ws_frame(*client)->payload, "hello");
  client->send(ws_client_frame(0x1, "burst 300"));
  for (int i = 0; i < 300; ++i) {
    const auto frame = next_ws_frame(*client);
    ASSERT_TRUE(frame) << i;
    EXPECT_EQ(frame->opcode, i % 2 ? 0x2 : 0x1) << i;
    ASSERT_EQ(frame->payload, burst_message(i)) << i;
  }
}

TEST_F(WsSessionTest, ClosesWithAHandshakeFromEitherSide) {
  start();
  // The client closes: the server answers with the same code and ends the connection.
  auto leaving = open();
  leaving->send(ws_client_frame(0x8, std::string("\x03\xe8", 2)));
  auto answer = next_ws_frame(*leaving);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, 0x8);
  EXPECT_EQ(answer->payload, std::string("\x03\xe8", 2));
  EXPECT_TRUE(leaving->ended());

  // The server closes once what it queued is out; the client's answer ends the connection.
  auto told = open();
  told->send(ws_client_frame(0x1, "burst 3") + ws_client_frame(0x1, "bye"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_ws_frame(*told)->payload, burst_message(i));
  auto close = next_ws_frame(*told);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 0x8);
  EXPECT_EQ(close->payload, std::string("\x03\xe8", 2));
  told->send(ws_client_frame(0x8, std::string("\x03\xe8", 2)));
  EXPECT_TRUE(told->ended());
  for (int i = 0; i < 100 && closed_ < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_, 2);
}

TEST_F(WsSessionTest, RefusesBadHandshakesAndBadFrames) {
  start({.max_message_bytes = 1000});
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const auto with = [](std::string_view from, std::string_view to) {
    std::string request(kUpgrade);
    request.replace(request.find(from), from.size(), to);
    return request;
  };
  const Case handshakes[] = {
      {"old version", with("Version: 13", "Version: 8"), "HTTP/1.1 426"},
      {"short key", with("dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ="), "HTTP/1.1 400"},
  };
  for (const auto& c : handshakes) {
    RawClient client(server_->port());
    client.send(c.request);
    const auto response = client.response();
    EXPECT_TRUE(response.starts_with(c.status)) << c.name << ": " << response;
    if (std::string_view(c.status) == "HTTP/1.1 426") {
      EXPECT_NE(response.find("Sec-WebSocket-Version: 13"), std::string::npos) << response;
    }
  }

  struct Bad {
    const char* name;
    std::string frame;
    std::string close_payload;
  };
  std::string unmasked = ws_client_frame(0x1, "x");
  unmasked = std::string{unmasked[0], '\x01', 'x'};
  const Bad frames[] = {
      {"unmasked", unmasked, "\x03\xea"},
      {"too large", ws_client_frame(0x1, std::string(1001, 'a')), "\x03\xf1"},
      {"not UTF-8", ws_client_frame(0x1, "\xff"), "\x03\xef"},
  };
  for (const auto& bad : frames) {
    auto client = open();
    client->send(bad.frame);
    // The close frame comes first; a reset may come before it is read.
    if (const auto last = next_ws_frame(*client)) {
      EXPECT_EQ(last->opcode, 0x8) << bad.name;
      EXPECT_EQ(last->payload, bad.close_payload) << bad.name;
    }
    EXPECT_TRUE(client->ended()) << bad.name;
  }
}

TEST_F(WsSessionTest, ClosesConnectionsThatSendNothingForTheIdleTime) {
  start({.idle_timeout = 500ms});
  auto quiet = open();
  auto talking = open();
  const auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    talking->send(ws_client_frame(0x1, "still here"));
    EXPECT_EQ(next_ws_frame(*talking)->payload, "still here");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(quiet->open_now());
  EXPECT_TRUE(talking->open_now());
}

// The loops stop as the program does: the I/O loops before the service's loop takes a message
// they read, the service's loop before they write what it sent. What still waits is let go with
// the loops, and its sessions with it (the leak check of the sanitised build sees any that stay).
TEST_F(WsSessionTest, LetsGoOfWhatWaitsBothWaysWhenTheLoopsStop) {
  start();
  auto client = open();
  client->send(ws_client_frame(0x1, "hello"));
  ASSERT_EQ(next_ws_frame(*client)->payload, "hello");

  std::promise<void> read_in;
  loop_.post([&] {
    // Holds the service's loop: what the I/O loop reads meanwhile waits for it.
    read_in.get_future().wait();
    auto& io_loops = loop_.io_loops();
    for (std::size_t i = 0; i < io_loops.size(); ++i) io_loops.at(i).stop();
    for (const auto& ws : open_) {
      ws->send(std::make_shared<const std::string>("handed over"), false);
      ws->close();
      ws->send(std::make_shared<const std::string>("still in its turn"), false);
    }
    server_->stop();
    loop_.stop();
  });
  // The message is handed in before the ping after it is answered.
  client->send(ws_client_frame(0x1, "never handled") + ws_client_frame(0x9, "p"));
  const auto pong = next_ws_frame(*client);
  read_in.set_value();
  thread_.join();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xa);
}

}  // namespace
}  // namespace kavro::net
