#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/outbound_http.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::net {
namespace {

using namespace std::chrono_literals;
using testing::answer_with;
using testing::http_answer;
using testing::ScriptedHttpPeer;
using testing::ScriptStep;

class OutboundHttpTest : public ::testing::Test {
 protected:
  OutboundResult fetch(OutboundRequest request, OutboundHttp& client) {
    std::optional<OutboundResult> result;
    auto call = client.fetch(std::move(request), [&](OutboundResult r) { result = std::move(r); });
    loop_.run_until([&] { return result.has_value(); });
    return std::move(*result);
  }
  OutboundResult fetch(OutboundRequest request) { return fetch(std::move(request), client_); }

  testing::ThreadSafeScheduler loop_;
  OutboundHttp client_{loop_, {}};
};

TEST(PublicAddress, TellsPublicHostsFromEveryOtherRange) {
  struct Case {
    const char* address;
    bool is_public;
  } const cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::1111", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"100.128.0.1", true},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"198.18.0.1", false},
      {"192.0.2.7", false},
      {"::1", false},
      {"::", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_address(c.address), c.is_public) << c.address;
  EXPECT_TRUE(is_loopback_address("127.0.0.2"));
  EXPECT_TRUE(is_loopback_address("::1"));
  EXPECT_TRUE(is_loopback_address("::ffff:127.0.0.1"));
  EXPECT_FALSE(is_loopback_address("10.0.0.1"));
}

TEST_F(OutboundHttpTest, SendsTheRequestAsAskedAndHandsBackTheWholeAnswer) {
  ScriptedHttpPeer peer(answer_with({{http_answer(201, "made", "X-Answer: yes\r\n")}}));
  OutboundRequest request;
  request.method = "POST";
  request.url = peer.url("/v1/things?q=a%20b");
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  request.body = R"({"a":1})";
  const auto result = fetch(request);
  ASSERT_TRUE(result.ok()) << result.failure->what;
  EXPECT_EQ(result.response.status, 201);
  EXPECT_EQ(result.response.body, "made");
  EXPECT_EQ(result.response.header("x-answer"), "yes");
  EXPECT_EQ(result.response.header("X-Answer"), "yes");
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")), "POST /v1/things?q=a%20b HTTP/1.1");
  EXPECT_NE(seen[0].head.find("Authorization: Bearer k\r\n"), std::string::npos);
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST_F(OutboundHttpTest, ARedirectIsAnsweredAsItCameAndNeverFollowed) {
  ScriptedHttpPeer peer(answer_with({{http_answer(302, "", "Location: http://127.0.0.1:1/elsewhere\r\n")}}));
  const auto result = fetch({.url = peer.url("/")});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.response.status, 302);
  EXPECT_EQ(peer.connections(), 1);
}

TEST_F(OutboundHttpTest, RefusesWhatItWillNotSendOrCannotReach) {
  struct Case {
    const char* name;
    OutboundRequest request;
    OutboundFailure::Kind kind;
  } const cases[] = {
      {"another scheme", {.url = "file:///etc/passwd"}, OutboundFailure::Kind::bad_request},
      {"a header that would add lines",
       {.url = "http://127.0.0.1:9/", .headers = {{"X-A", "1\r\nX-B: 2"}}},
       OutboundFailure::Kind::bad_request},
      {"a port nobody listens on", {.url = "http://127.0.0.1:9/"}, OutboundFailure::Kind::network},
  };
  for (const auto& c : cases) {
    const auto result = fetch(c.request);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.failure->kind, c.kind) << c.name;
  }
}

TEST_F(OutboundHttpTest, AnAnswerOverTheLimitFailsAsTooLarge) {
  ScriptedHttpPeer with_length(answer_with({{http_answer(200, std::string(5000, 'x'))}}));
  auto result = fetch({.url = with_length.url("/"), .max_response_bytes = 4096});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure->kind, OutboundFailure::Kind::too_large);

  // Without a length the body is counted as it comes.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  ScriptedHttpPeer without_length(answer_with({{chunked + "1388\r\n" + std::string(5000, 'y') + "\r\n0\r\n\r\n"}}));
  result = fetch({.url = without_length.url("/"), .max_response_bytes = 4096});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure->kind, OutboundFailure::Kind::too_large);
}

TEST_F(OutboundHttpTest, AStalledPeerIsGivenUp) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc";
  ScriptedHttpPeer peer(answer_with({{head}, {"defghij", 4000ms}}));
  const auto result = fetch({.url = peer.url("/"), .idle_timeout = 1000ms});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure->kind, OutboundFailure::Kind::timed_out);
}

TEST_F(OutboundHttpTest, PublicOnlyRequestsNeverConnectToLoopbackUnlessAllowed) {
  ScriptedHttpPeer peer(answer_with({{http_answer(200, "reached")}}));
  auto refused = fetch({.url = peer.url("/"), .peers = PeerRule::public_only});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure->kind, OutboundFailure::Kind::refused_address);
  // A name that resolves to loopback is judged by the address it resolves to.
  refused = fetch({.url = "http://localhost:" + std::to_string(peer.port()) + "/", .peers = PeerRule::public_only});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure->kind, OutboundFailure::Kind::refused_address);
  EXPECT_EQ(peer.connections(), 0);

  OutboundHttp for_tests(loop_, {.allow_loopback = true});
  const auto allowed = fetch({.url = peer.url("/"), .peers = PeerRule::public_only}, for_tests);
  ASSERT_TRUE(allowed.ok());
  EXPECT_EQ(allowed.response.body, "reached");
}

TEST_F(OutboundHttpTest, TlsPeersAreVerifiedAgainstTheTrustedAuthority) {
  testing::TempDir dir;
  const testing::TestCertificate certificate(dir.path() / "peer.pem");
  const testing::TestCertificate stranger(dir.path() / "stranger.pem");
  ScriptedHttpPeer peer(answer_with({{http_answer(200, "secret")}}), &certificate);

  OutboundHttp trusting_another(loop_, {.ca_file = stranger.pem_file().string()});
  const auto untrusted = fetch({.url = peer.url("/")}, trusting_another);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.failure->kind, OutboundFailure::Kind::network);

  OutboundHttp trusting(loop_, {.ca_file = certificate.pem_file().string()});
  const auto trusted = fetch({.url = peer.url("/")}, trusting);
  ASSERT_TRUE(trusted.ok()) << trusted.failure->what;
  EXPECT_EQ(trusted.response.body, "secret");
}

struct StreamLog {
  std::vector<std::string> events;
  bool ended = false;
  std::optional<OutboundFailure> failure;

  StreamHandlers handlers() {
    return {[this](int status, const HeaderList&) { events.push_back("head " + std::to_string(status)); },
            [this](std::string piece) { events.push_back(std::move(piece)); },
            [this](std::optional<OutboundFailure> f) {
              events.push_back("end");
              ended = true;
              failure = std::move(f);
            }};
  }
};

TEST_F(OutboundHttpTest, AStreamHandsOnEachPieceAsItArrives) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  ScriptedHttpPeer peer(answer_with({{head + "data: one\n\n"}, {"data: two\n\n", 200ms}, {"data: [DONE]\n\n", 200ms}}));
  StreamLog log;
  auto call = client_.stream({.url = peer.url("/stream"), .total_timeout = 0ms}, log.handlers());
  loop_.run_until([&] { return log.ended; });
  EXPECT_FALSE(log.failure);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"head 200", "data: one\n\n", "data: two\n\n", "data: [DONE]\n\n", "end"}));
}

TEST_F(OutboundHttpTest, AStreamCutShortEndsWithAFailure) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
  ScriptedHttpPeer peer(answer_with({{head + "partial"}}));
  StreamLog log;
  auto call = client_.stream({.url = peer.url("/")}, log.handlers());
  loop_.run_until([&] { return log.ended; });
  ASSERT_TRUE(log.failure);
  EXPECT_EQ(log.events.front(), "head 200");
  EXPECT_EQ(log.events[1], "partial");
}

TEST_F(OutboundHttpTest, ACancelledStreamCallsNothingMoreAndLetsThePeerGo) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  std::vector<ScriptStep> steps{{head + "5\r\nfirst\r\n"}};
  for (int i = 0; i < 30; ++i) steps.push_back({"4\r\nmore\r\n", 100ms});
  ScriptedHttpPeer peer(answer_with(steps));
  StreamLog log;
  auto call = client_.stream({.url = peer.url("/")}, log.handlers());
  loop_.run_until([&] { return log.events.size() >= 2; });
  call->cancel();
  const auto seen = log.events.size();
  // The peer notices the closed connection long before its 3 s script ends.
  const auto deadline = std::chrono::steady_clock::now() + 2500ms;
  while (!peer.saw_early_close() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(peer.saw_early_close());
  bool ran = false;
  loop_.post([&] { ran = true; });
  loop_.run_until([&] { return ran; });
  EXPECT_EQ(log.events.size(), seen);
  EXPECT_FALSE(log.ended);
}

}  // namespace
}  // namespace kavro::net
