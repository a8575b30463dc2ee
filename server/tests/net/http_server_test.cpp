#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

#include "net/body_stream.h"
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
  base::Timer keep_running_ = loop_.start_timer(std::chrono::hours(1), [] {});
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
  start(service, HttpLimits{.max_header_bytes = 256, .max_body_bytes = 10, .idle_timeout = 2s, .max_connections = 16});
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

// Slow-loris: a connection that sends nothing, or a head a byte at a time, is closed at the head's
// deadline; a kept-alive connection may wait longer for its next request.
TEST_F(HttpServerTest, ClosesConnectionsThatDoNotFinishAHeadInTime) {
  start(echo_path(), HttpLimits{.idle_timeout = 1500ms, .head_timeout = 300ms});
  RawClient silent(server_->port());
  RawClient slow(server_->port());
  slow.send("GET / HTTP/1.1\r\n");  // and never the rest
  RawClient kept(server_->port());
  kept.send(get("/first"));
  EXPECT_NE(kept.response().find("GET /first"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ended());
  EXPECT_TRUE(slow.ended());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::this_thread::sleep_for(600ms);
  kept.send(get("/second"));
  EXPECT_NE(kept.response().find("GET /second"), std::string::npos) << "kept alive past the head deadline";
  EXPECT_TRUE(kept.ended()) << "and closed once idle for longer than the keep-alive wait";
}

// The attack: thousands of connections from one address that send nothing. That address holds no
// more than its share, and when the listener is nearly full the idle connections go first, so
// clients from elsewhere always get in.
TEST_F(HttpServerTest, IdleConnectionsCannotLockOthersOut) {
  std::vector<HttpResponder> held;
  HttpService service;
  service.handle = [&held](HttpRequest request, HttpResponder respond) {
    if (request.target == "/hold") {
      held.push_back(std::move(respond));
      return;
    }
    HttpResponse response;
    response.body = "hello " + request.remote_address;
    respond(std::move(response));
  };
  start(service, HttpLimits{.max_connections = 24, .head_timeout = 10s, .max_connections_per_address = 8});
  // One address opens many idle connections: it keeps only its share (the newest).
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(server_->port(), "127.0.0.2"));
  const auto still_open = [&idle] {
    int open = 0;
    for (auto& client : idle) open += client->open_now() ? 1 : 0;
    return open;
  };
  // The closes take a moment to reach the clients: wait for them, but not for ever.
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       still_open() > 8 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(still_open(), 8);

  // Other addresses fill the listener with idle connections too; a new client still gets in.
  std::vector<std::unique_ptr<RawClient>> more;
  for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 8; ++i) more.push_back(std::make_unique<RawClient>(server_->port(), from));
  }
  for (int i = 0; i < 5; ++i) {
    RawClient visitor(server_->port(), "127.0.0.9");
    visitor.send(get("/"));
    EXPECT_NE(visitor.response().find("hello 127.0.0.9"), std::string::npos) << i;
  }

  // A connection busy with a request is not idle: at its share, the address gets no more.
  RawClient busy(server_->port(), "127.0.0.5");
  busy.send(get("/hold"));
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 7; ++i) {
    waiting.push_back(std::make_unique<RawClient>(server_->port(), "127.0.0.5"));
    waiting.back()->send(get("/hold"));
  }
  std::this_thread::sleep_for(200ms);
  RawClient refused(server_->port(), "127.0.0.5");
  EXPECT_TRUE(refused.ended());
  on_loop([&] {
    for (auto& respond : held) respond(make_error(409, "Taken"));
  });
  EXPECT_TRUE(busy.response().starts_with("HTTP/1.1 409"));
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

// Whatever a handler puts into a header, a line break never reaches the wire: the answer
// becomes a 500 without the header.
TEST_F(HttpServerTest, NeverWritesAHeaderWithALineBreak) {
  HttpService service;
  service.handle = [](HttpRequest request, HttpResponder respond) {
    HttpResponse response;
    if (request.target == "/value") response.set_header("Location", "/x\r\nSet-Cookie: session=attacker");
    if (request.target == "/lf") response.set_header("Location", "/x\nSet-Cookie: session=attacker");
    if (request.target == "/nul") response.set_header("X-Note", std::string("a\0b", 3));
    if (request.target == "/name") response.set_header("Set-Cookie: session=attacker\r\nX", "1");
    if (request.target == "/tab") response.set_header("X-Note", "a\tb");
    respond(std::move(response));
  };
  start(service);
  RawClient client(server_->port());
  for (const auto* target : {"/value", "/lf", "/nul", "/name"}) {
    client.send(get(target));
    const auto response = client.response();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 500")) << target << ": " << response;
    EXPECT_EQ(response.find("attacker"), std::string::npos) << target;
    EXPECT_EQ(response.find("X-Note"), std::string::npos) << target;
  }
  client.send(get("/tab"));
  EXPECT_NE(client.response().find("X-Note: a\tb\r\n"), std::string::npos) << "a tab is a valid part of a value";
}

// A large file goes out from the disk a chunk at a time, a HEAD sends its length only, and a
// file that turns out shorter than promised ends the connection instead of hanging it.
TEST_F(HttpServerTest, SendsFileBodiesFromTheDisk) {
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-http-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "big.bin";
  std::string bytes;
  for (std::size_t i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes.push_back(static_cast<char>(i * 31 + i / 7));
  std::ofstream(path, std::ios::binary) << bytes;
  HttpService service;
  service.handle = [&](HttpRequest request, HttpResponder respond) {
    HttpResponse response;
    response.set_header("Content-Type", "application/octet-stream");
    const bool short_file = request.target == "/short";
    response.file = FileBody{path, 5, bytes.size() - 5 + (short_file ? 1000 : 0)};
    respond(std::move(response));
  };
  start(service);
  RawClient client(server_->port());
  client.send("HEAD /f HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto head = client.head();
  EXPECT_NE(head.find("Content-Length: " + std::to_string(bytes.size() - 5) + "\r\n"), std::string::npos) << head;
  client.send(get("/f"));
  const auto got = client.response();
  ASSERT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 200);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), bytes.substr(5));

  RawClient short_file(server_->port());
  short_file.send(get("/short"));
  EXPECT_TRUE(short_file.ended());
  std::filesystem::remove_all(dir);
}

// A streamed body goes out piece by piece as it is written, chunked, and ends the connection;
// a client that leaves first cancels the stream.
TEST_F(HttpServerTest, StreamsABodyAsItIsWrittenAndTellsWhenTheClientLeaves) {
  std::shared_ptr<BodyStream> body;
  std::promise<void> cancelled;
  auto told = cancelled.get_future();
  HttpService service;
  service.handle = [&](HttpRequest, HttpResponder respond) {
    body = std::make_shared<BodyStream>();
    body->on_cancel([&] { cancelled.set_value(); });
    HttpResponse response;
    response.set_header("Content-Type", "text/event-stream");
    response.stream = body;
    body->write("data: early\n\n");
    respond(std::move(response));
  };
  start(service);

  RawClient client(server_->port());
  client.send(get("/sse"));
  const auto head = client.head();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(client.read(18), "d\r\ndata: early\n\n\r\n");
  on_loop([&] { body->write("data: \xC3"); });
  EXPECT_EQ(client.read(12), "7\r\ndata: \xC3\r\n") << "each piece goes out as it is written";
  on_loop([&] {
    body->write("\xA7\n\n");
    body->end();
    body->write("late");
  });
  EXPECT_EQ(client.read(13), "3\r\n\xA7\n\n\r\n0\r\n\r\n");
  EXPECT_TRUE(client.ended());
  EXPECT_EQ(told.wait_for(0ms), std::future_status::timeout) << "an ended stream is not cancelled";

  auto leaving = std::make_unique<RawClient>(server_->port());
  leaving->send(get("/sse"));
  leaving->head();
  leaving.reset();
  EXPECT_EQ(told.wait_for(3s), std::future_status::ready) << "the client's leave reaches the producer";
  on_loop([&] {
    EXPECT_TRUE(body->cancelled());
    body->write("nobody reads this");
    body->end();
  });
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
