#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "../net/raw_client.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "realtime/realtime.h"

namespace kavro::realtime {
namespace {

using nlohmann::json;
using testing::RawClient;

constexpr std::size_t kSmall = 4'000;
constexpr std::size_t kLarge = 200'000;
constexpr std::size_t kLargeBinary = 60'000'000;

// Before any namespace let the session in, nobody may make the server hold more than the small
// limit; after, messages up to the large one go through. Real listener, real sockets.
class PayloadLimitTest : public ::testing::Test {
 protected:
  PayloadLimitTest() {
    auto& nsp = realtime_.of("/");
    nsp.set_authenticator([](const ConnectRequest& request) -> AuthResult {
      if (request.auth.value("token", "") != "good") return Refusal{"Unauthorized"};
      return Session{1, "device", {}};
    });
    nsp.on("note", [](Socket&, const Args& args, Ack ack) { ack({{"length", args.at(0).get<std::string>().size()}}); });
    nsp.on(
        "upload",
        [](Socket&, const Args&, Ack ack) {
          ack({{"stored", true}});
        },
        LargeAttachments{
            kLargeBinary, [](const Socket&, std::span<const std::uint8_t> head, std::uint64_t) -> Admission {
              if (std::string_view(reinterpret_cast<const char*>(head.data()), head.size()).starts_with("PNG"))
                return AttachmentHold();
              return Refusal{"Not a picture."};
            }});

    net::HttpService service;
    service.handle = [this](net::HttpRequest request, net::HttpResponder respond) {
      realtime_.handle_http(request, std::move(respond));
    };
    service.upgrade = [this](const net::HttpRequest& request) { return realtime_.handle_upgrade(request); };
    service.body_limit = [this](std::string_view target) { return realtime_.body_limit(target); };
    service.body_refused = [this](std::string_view target) { realtime_.body_refused(target); };
    server_ = std::make_unique<net::HttpServer>(loop_, "127.0.0.1", 0, std::move(service));
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~PayloadLimitTest() override {
    std::promise<void> done;
    loop_.post([&] {
      server_->stop();
      realtime_.close_all();
      done.set_value();
    });
    done.get_future().wait();
    loop_.stop();
    thread_.join();
  }

  static RealtimeOptions options() {
    RealtimeOptions options;
    options.engine.max_payload = kLarge;
    options.engine.max_unauthenticated_payload = kSmall;
    options.engine.max_binary_payload = kLargeBinary;
    return options;
  }

  struct Answer {
    int status = 0;
    std::string body;
  };
  // One polling request on a connection of its own.
  Answer polling(std::string_view method, const std::string& query, const std::string& body = {}) {
    RawClient client(server_->port());
    client.send(std::string(method) + " /socket.io/?EIO=4&transport=polling" + query +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto response = client.response();
    const auto head_end = response.find("\r\n\r\n");
    if (head_end == std::string::npos) return {};
    return {std::stoi(response.substr(9, 3)), response.substr(head_end + 4)};
  }
  std::string handshake() {
    const auto open = polling("GET", "");
    EXPECT_TRUE(open.body.starts_with("0{")) << open.body;
    return json::parse(open.body.substr(1)).value("sid", "");
  }
  bool polling_session_gone(const std::string& sid) {
    const auto next = polling("GET", "&sid=" + sid);
    return next.status == 400 && json::parse(next.body)["code"] == 1;
  }

  std::unique_ptr<RawClient> websocket(const std::string& query) {
    auto client = std::make_unique<RawClient>(server_->port());
    client->send("GET /socket.io/?EIO=4&transport=websocket" + query +
                 " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    const auto response = client->response();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 101")) << response;
    return client;
  }
  // A text frame, masked as a client's must be; or the start of a binary one of `size` bytes.
  static std::string frame(std::string_view payload, char first = '\x81', std::uint64_t size = 0) {
    std::string out{first};
    size = std::max<std::uint64_t>(size, payload.size());
    // The shortest length form: the server refuses any other.
    const int length_bytes = size < 126 ? 0 : size <= 0xffff ? 2 : 8;
    out += static_cast<char>(0x80 | (length_bytes == 0 ? size : length_bytes == 2 ? 126 : 127));
    for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
  }
  struct Frame {
    int opcode;
    std::string payload;
  };
  // The server's next frame (never masked, never large here); nothing once the connection ends.
  static std::optional<Frame> next_frame(RawClient& client) {
    const auto head = client.read(2);
    if (!head) return std::nullopt;
    std::size_t size = static_cast<unsigned char>((*head)[1]) & 0x7f;
    if (size == 126) {
      const auto extended = client.read(2);
      if (!extended) return std::nullopt;
      size = static_cast<unsigned char>((*extended)[0]) << 8 | static_cast<unsigned char>((*extended)[1]);
    }
    auto payload = client.read(size);
    if (!payload) return std::nullopt;
    return Frame{static_cast<unsigned char>((*head)[0]) & 0x0f, std::move(*payload)};
  }
  static std::string next_text(RawClient& client) {
    const auto got = next_frame(client);
    EXPECT_TRUE(got && got->opcode == 1);
    return got ? got->payload : std::string();
  }

  net::EventLoop loop_;
  Realtime realtime_{loop_, options()};
  std::unique_ptr<net::HttpServer> server_;
  std::thread thread_;
};

enum class Transport { polling, websocket, upgraded };
constexpr const char* kTransportNames[] = {"polling", "websocket", "upgraded"};
// What the session did before its large message: which CONNECT it sent, and what it got back.
struct Access {
  const char* name;
  std::optional<std::string> connect;
  std::string answer_prefix;
  bool let_in;
};
void PrintTo(const Access& access, std::ostream* out) { *out << access.name; }
void PrintTo(Transport transport, std::ostream* out) { *out << kTransportNames[static_cast<int>(transport)]; }

const Access kAccesses[] = {
    {"no_namespace", std::nullopt, "", false},
    {"refused", "40{\"token\":\"bad\"}", "44{\"message\":\"Unauthorized\"}", false},
    {"let_in", "40{\"token\":\"good\"}", "40{\"sid\":", true},
};

class LargeMessageTest : public PayloadLimitTest,
                         public ::testing::WithParamInterface<std::tuple<Transport, Access>> {};

TEST_P(LargeMessageTest, IsTakenOnlyFromSessionsANamespaceLetIn) {
  const auto [transport, access] = GetParam();
  const std::string message = "421[\"note\",\"" + std::string(10'000, 'x') + "\"]";
  const std::string ack = "431[{\"length\":10000}]";
  ASSERT_GT(message.size(), kSmall);

  std::unique_ptr<RawClient> ws;
  if (transport == Transport::websocket) {
    ws = websocket("");
    EXPECT_TRUE(next_text(*ws).starts_with("0{"));
    if (access.connect) {
      ws->send(frame(*access.connect));
      EXPECT_TRUE(next_text(*ws).starts_with(access.answer_prefix));
    }
  } else {
    const auto sid = handshake();
    if (access.connect) {
      EXPECT_EQ(polling("POST", "&sid=" + sid, *access.connect).body, "ok");
      EXPECT_TRUE(polling("GET", "&sid=" + sid).body.starts_with(access.answer_prefix));
    }
    if (transport == Transport::polling) {
      const auto posted = polling("POST", "&sid=" + sid, message);
      if (access.let_in) {
        EXPECT_EQ(posted.body, "ok");
        EXPECT_EQ(polling("GET", "&sid=" + sid).body, ack);
      } else {
        EXPECT_EQ(posted.status, 413);
        EXPECT_TRUE(polling_session_gone(sid));
      }
      return;
    }
    ws = websocket("&sid=" + sid);
    ws->send(frame("2probe"));
    EXPECT_EQ(next_text(*ws), "3probe");
    ws->send(frame("5"));
  }

  ws->send(frame(message));
  if (access.let_in) {
    EXPECT_EQ(next_text(*ws), ack);
    return;
  }
  // The server closes with 1009 (too big); a reset may come before that frame is read.
  if (const auto last = next_frame(*ws)) {
    EXPECT_EQ(last->payload, "\x03\xf1");
  }
  EXPECT_TRUE(ws->ended());
}

std::string case_name(const ::testing::TestParamInfo<LargeMessageTest::ParamType>& info) {
  return std::string(kTransportNames[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, LargeMessageTest,
                         ::testing::Combine(::testing::Values(Transport::polling, Transport::websocket,
                                                              Transport::upgraded),
                                            ::testing::ValuesIn(kAccesses)),
                         case_name);

// A binary message of 50 MB of which the client sent only its first 100 kB: the service decides
// from those alone, as an event's own admission refuses them or as the event takes no such
// attachment, and never waits for the rest.
TEST_F(PayloadLimitTest, ALargeBinaryMessageIsJudgedOnItsFirstBytesBeforeTheRestIsSent) {
  const std::string first_bytes = "%PDF" + std::string(100'000, 'd');
  const auto signed_in = [&] {
    auto ws = websocket("");
    EXPECT_TRUE(next_text(*ws).starts_with("0{"));
    ws->send(frame("40{\"token\":\"good\"}"));
    EXPECT_TRUE(next_text(*ws).starts_with("40{\"sid\":"));
    return ws;
  };

  const auto refused = signed_in();
  refused->send(frame("451-1[\"upload\",{\"_placeholder\":true,\"num\":0}]"));
  refused->send(frame(first_bytes, '\x82', 50'000'000));
  EXPECT_EQ(next_text(*refused), "431[{\"error\":\"Not a picture.\"}]");

  const auto stray = signed_in();
  stray->send(frame("451-2[\"note\",{\"_placeholder\":true,\"num\":0}]"));
  stray->send(frame(first_bytes, '\x82', 50'000'000));
  // Closed: a note takes no such attachment. A reset may come before the close frame is read.
  if (const auto last = next_frame(*stray)) {
    EXPECT_EQ(last->opcode, 8);
  }
  EXPECT_TRUE(stray->ended());
}

TEST_F(PayloadLimitTest, RefusesALargePollingBodyBeforeItArrives) {
  // Announced by its length: refused on the head alone, though not a byte of it was sent.
  auto sid = handshake();
  {
    RawClient client(server_->port());
    client.send("POST /socket.io/?EIO=4&transport=polling&sid=" + sid +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 500000000\r\n\r\n");
    EXPECT_TRUE(client.response().starts_with("HTTP/1.1 413"));
  }
  EXPECT_TRUE(polling_session_gone(sid));

  // Chunked: refused once past the limit.
  sid = handshake();
  {
    RawClient client(server_->port());
    client.send("POST /socket.io/?EIO=4&transport=polling&sid=" + sid +
                " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk(1'000, 'x');
    for (int i = 0; i < 5; ++i) client.send("3e8\r\n" + chunk + "\r\n");
    EXPECT_TRUE(client.response().starts_with("HTTP/1.1 413"));
  }
  EXPECT_TRUE(polling_session_gone(sid));
}

}  // namespace
}  // namespace kavro::realtime
