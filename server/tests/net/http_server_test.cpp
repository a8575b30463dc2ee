#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/event_loop.h"
#include "net/http_server.h"
#include "raw_client.h"

namespace kavro::net {
namespace {

using namespace std::chrono_literals;

using testing::RawClient;

class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpService service, HttpLimits limits = {}) {
    server_ = std::make_unique<HttpServer>(loop_, "127.0.0.1", 0, std::move(service), limits);
    thread_ = std::thread([this] { loop_.run(); });
  }
  void TearDown() override {
    on_loop([this] { server_->stop(); });
    loop_.stop();
    if (thread_.joinable()) thread_.join();
  }
  void on_loop(std::function<void()> task) {
    std::promise<void> done;
    loop_.post([&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }
  static std::string get(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
  }

  EventLoop loop_;
  // Keeps run() going once the server is stopped and nothing else is left to do.
  Timer keep_running_ = loop_.start_timer(std::chrono::hours(1), [] {});
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

HttpService echo_path() {
  HttpService service;
  service.handle = [](HttpRequest request, HttpResponder respond) {
    HttpResponse response;
    response.body = request.method + " " + request.target + " from " + request.remote_address + " body " + request.body;
    respond(std::move(response));
  };
  return service;
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAcrossRequests) {
  start(echo_path());
  RawClient client(server_->port());
  ASSERT_TRUE(client.connected());
  client.send(get("/one"));
  EXPECT_NE(client.response().find("GET /one from 127.0.0.1 body "), std::string::npos);
  client.send("POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_NE(client.response().find("POST /two from 127.0.0.1 body hello"), std::string::npos);
  client.send(get("/three", "Connection: close\r\n"));
  EXPECT_NE(client.response().find("GET /three"), std::string::npos);
  EXPECT_TRUE(client.ended());
}

TEST_F(HttpServerTest, RefusesHeadersAndBodiesOverTheirLimits) {
  auto service = echo_path();
  service.body_limit = [](std::string_view path) -> std::size_t {
    return path == "/big" ? 100 : path == "/upload" ? 2'000'000 : 10;
  };
  start(service, HttpLimits{256, 10, 2s, 16});
  {
    RawClient client(server_->port());
    client.send(get("/", "X-Padding: " + std::string(300, 'x') + "\r\n"));
    const auto response = client.response();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 431")) << response;
    EXPECT_NE(response.find(R"({"error":"Request header too large"})"), std::string::npos);
    EXPECT_TRUE(client.ended());
  }
  {
    // The answer comes while the body is still arriving; the client still gets to read it.
    RawClient client(server_->port());
    client.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n" + std::string(50, 'y'));
    const auto response = client.response();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 413")) << response;
    EXPECT_NE(response.find(R"({"error":"Request too large"})"), std::string::npos);
  }
  {
    RawClient client(server_->port());
    client.send("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n" + std::string(50, 'y'));
    EXPECT_TRUE(client.response().starts_with("HTTP/1.1 200")) << "a path may take more";
  }
  {
    // More than the HTTP parser's own default limit (1 MB).
    RawClient client(server_->port());
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1500000\r\n\r\n" + std::string(1'500'000, 'y'));
    EXPECT_TRUE(client.response().starts_with("HTTP/1.1 200")) << "a path may take more than 1 MB";
  }
}

TEST_F(HttpServerTest, ClosesIdleConnections) {
  start(echo_path(), HttpLimits{16 * 1024, 1024, 200ms, 16});
  RawClient silent(server_->port());
  RawClient slow(server_->port());
  slow.send("GET / HTTP/1.1\r\n");  // and never the rest
  EXPECT_TRUE(silent.ended());
  EXPECT_TRUE(slow.ended());
}

TEST_F(HttpServerTest, AnswersLaterOrWithA500WhenTheAnswerIsLost) {
  std::optional<HttpResponder> held;
  HttpService service;
  service.handle = [&held](HttpRequest request, HttpResponder respond) {
    if (request.target == "/later") held = std::move(respond);
    // "/lost": the responder goes out of scope unanswered.
  };
  start(service);
  RawClient later(server_->port());
  later.send(get("/later"));
  RawClient lost(server_->port());
  lost.send(get("/lost"));
  const auto lost_response = lost.response();
  EXPECT_TRUE(lost_response.starts_with("HTTP/1.1 500")) << lost_response;
  EXPECT_NE(lost_response.find(R"({"error":"Internal error"})"), std::string::npos);

  on_loop([&] { (*held)(make_error(409, "Taken")); });
  EXPECT_TRUE(later.response().starts_with("HTTP/1.1 409"));
}

TEST_F(HttpServerTest, HandsUpgradesToTheUpgradeHandler) {
  auto service = echo_path();
  service.upgrade = [](const HttpRequest& request) -> UpgradeResult {
    if (request.path() == "/refused") return make_error(400, "No");
    return WebSocketAccept{{}, [](std::shared_ptr<WebSocket> ws) { ws->close(); }};
  };
  start(service);
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  RawClient refused(server_->port());
  refused.send(get("/refused", upgrade));
  EXPECT_TRUE(refused.response().starts_with("HTTP/1.1 400"));
  RawClient accepted(server_->port());
  accepted.send(get("/ws", upgrade));
  const auto response = accepted.response();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 101")) << response;
  EXPECT_NE(response.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);  // RFC 6455, section 1.3
  RawClient plain(server_->port());
  plain.send(get("/ws"));
  EXPECT_NE(plain.response().find("GET /ws"), std::string::npos) << "without the upgrade headers it is a request";
}

TEST_F(HttpServerTest, StopClosesOpenConnectionsAndAccepting) {
  start(echo_path());
  const auto port = server_->port();
  RawClient open(port);
  open.send(get("/"));
  EXPECT_TRUE(open.response().starts_with("HTTP/1.1 200"));
  on_loop([this] { server_->stop(); });
  EXPECT_TRUE(open.ended());
  RawClient late(port);
  EXPECT_FALSE(late.connected());
}

}  // namespace
}  // namespace kavro::net
