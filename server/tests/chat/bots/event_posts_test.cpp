#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bots_fixture.h"
#include "chat/bots/event_posts.h"
#include "chat/bots/event_url.h"
#include "security/digest.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

namespace kavro::chat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::answer_with;
using testing::http_answer;
using testing::RecordedRequest;
using testing::ScriptedHttpPeer;

// The value of a header in a recorded request head; empty when it is not there.
std::string header_of(const RecordedRequest& request, const std::string& name) {
  const auto at = request.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return request.head.substr(start, request.head.find("\r\n", start) - start);
}

class EventPostsTest : public ::testing::Test {
 protected:
  // Posts through `client` and waits for the outcome.
  net::OutboundResult post(net::OutboundHttp& client, const std::string& url) {
    EventPoster poster(client);
    std::optional<net::OutboundResult> result;
    EXPECT_TRUE(poster.post(1, url, "secret", R"({"type":"message.create"})",
                            [&](const net::OutboundResult& r) { result = r; }));
    loop_.run_until([&] { return result.has_value(); });
    return *result;
  }

  testing::ThreadSafeScheduler loop_;
  testing::TempDir dir_;
  testing::TestCertificate certificate_{dir_.path() / "receiver.pem"};
};

TEST_F(EventPostsTest, ABotsReceiverGetsEachEventSignedWithTheBotsSecret) {
  ScriptedHttpPeer receiver(answer_with({{http_answer(204, "")}}), &certificate_);
  net::OutboundHttp outbound(loop_, {.ca_file = certificate_.pem_file().string(), .allow_loopback = true});
  testing::BotsWorld w;
  BotAccounts accounts(
      w.world.db(), security::SecretBox(testing::test_sealing_key()), [](std::int64_t) {},
      /*allow_loopback_urls=*/true, w.clock.clock());
  realtime::Realtime realtime(loop_);
  BotEvents events(w.world.db(), realtime.of("/"), outbound, security::SecretBox(testing::test_sealing_key()));

  const auto owner = w.world.user("owner");
  const auto server = w.world.server(owner);
  const auto channel = w.world.channel(server);
  const auto bot = w.bot(owner, "signed");
  w.add(server, bot.id);
  const auto config =
      accounts.event_config(owner, bot.id, {{"event_url", receiver.url("/kavro/events")}, {"events_enabled", true}});
  ASSERT_EQ(config.status, 200) << config.body.dump();
  const auto secret = config.body.at("event_secret").get<std::string>();

  const json message{{"id", 5},
                     {"channel_id", channel},
                     {"sender_id", owner},
                     {"content", "hi"},
                     {"sender_username", "owner"},
                     {"bot_id", nullptr},
                     {"webhook_id", nullptr}};
  events.on_channel_post({server, channel, message});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (receiver.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(receiver.requests().size(), 1u);
  const auto request = receiver.requests().front();
  EXPECT_TRUE(request.head.starts_with("POST /kavro/events HTTP/1.1\r\n")) << request.head;
  EXPECT_EQ(header_of(request, "User-Agent"), "Kavro-Bot-Events/1");
  EXPECT_EQ(header_of(request, "Content-Type"), "application/json");
  const auto signature = header_of(request, "X-Kavro-Signature");
  // What a receiver does: the HMAC of the raw body under its secret, compared in constant time.
  EXPECT_TRUE(security::constant_time_equal(signature, "sha256=" + security::hmac_sha256_hex(secret, request.body)));
  EXPECT_FALSE(security::constant_time_equal(signature, "sha256=" + security::hmac_sha256_hex("other", request.body)));
  const auto event = json::parse(request.body);
  EXPECT_EQ(event.at("type"), "message.create");
  EXPECT_EQ(event.at("data").at("content"), "hi");
}

TEST_F(EventPostsTest, WithoutTheLoopbackSettingLoopbackPrivateAndLinkLocalAddressesAreNeverReached) {
  ScriptedHttpPeer receiver(answer_with({{http_answer(204, "")}}), &certificate_);
  net::OutboundHttp outbound(loop_, {.ca_file = certificate_.pem_file().string()});
  for (const auto& url : {receiver.url("/events"), "https://localhost:" + std::to_string(receiver.port()) + "/events",
                          std::string("https://10.0.0.1:9/events"), std::string("https://192.168.0.1:9/"),
                          std::string("https://169.254.169.254:9/latest")}) {
    const auto result = post(outbound, url);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.failure->kind, net::OutboundFailure::Kind::refused_address) << url;
  }
  EXPECT_EQ(receiver.connections(), 0);
}

TEST_F(EventPostsTest, ARedirectIsNeverFollowed) {
  ScriptedHttpPeer elsewhere(answer_with({{http_answer(204, "")}}), &certificate_);
  ScriptedHttpPeer receiver(answer_with({{http_answer(307, "", "Location: " + elsewhere.url("/") + "\r\n")}}),
                            &certificate_);
  net::OutboundHttp outbound(loop_, {.ca_file = certificate_.pem_file().string(), .allow_loopback = true});
  const auto result = post(outbound, receiver.url("/events"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.response.status, 307);
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(EventPostsTest, ASlowReceiverGetsAFewPostsAtOnceAndTheRestAreDropped) {
  ScriptedHttpPeer slow(answer_with({{http_answer(204, ""), 100ms}}), &certificate_);
  net::OutboundHttp outbound(loop_, {.ca_file = certificate_.pem_file().string(), .allow_loopback = true});
  EventPoster poster(outbound);
  int done = 0;
  for (int i = 0; i < EventPoster::kMaxInFlightPerBot; ++i) {
    EXPECT_TRUE(poster.post(1, slow.url("/"), "s", "{}", [&](const net::OutboundResult&) { ++done; }));
  }
  EXPECT_FALSE(poster.post(1, slow.url("/"), "s", "{}")) << "the ninth is dropped";
  EXPECT_TRUE(poster.post(2, slow.url("/"), "s", "{}", [&](const net::OutboundResult&) { ++done; }))
      << "another bot has its own share";
  loop_.run_until([&] { return done == EventPoster::kMaxInFlightPerBot + 1; });
  EXPECT_TRUE(poster.post(1, slow.url("/"), "s", "{}", [&](const net::OutboundResult&) { ++done; }));
  loop_.run_until([&] { return done == EventPoster::kMaxInFlightPerBot + 2; });
}

TEST(EventUrl, OnlyPublicHttpsAddressesAreKept) {
  struct Case {
    const char* url;
    bool kept;
    bool kept_with_loopback;
  } const cases[] = {
      {"https://bots.example.com/kavro", true, true},
      {"HTTPS://bots.example.com:8443/in?x=1", true, true},
      {"https://93.184.216.34/in", true, true},
      {"https://[2606:4700::1111]/in", true, true},
      {"http://bots.example.com/kavro", false, false},
      {"https://", false, false},
      {"https:///path", false, false},
      {"https://user@bots.example.com/", false, false},
      {"https://bots.example.com/a b", false, false},
      {"https://127.0.0.1:8443/in", false, true},
      {"https://localhost/in", false, true},
      {"https://LOCALHOST./in", false, true},
      {"https://[::1]/in", false, true},
      {"https://10.1.2.3/in", false, false},
      {"https://172.16.0.9/in", false, false},
      {"https://192.168.1.1/in", false, false},
      {"https://169.254.169.254/latest/meta-data", false, false},
      {"https://100.64.0.1/in", false, false},
      {"https://[fe80::1]/in", false, false},
      {"https://[fd00::1]/in", false, false},
      {"https://0.0.0.0/in", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!event_url_problem(c.url, false).has_value(), c.kept) << c.url;
    EXPECT_EQ(!event_url_problem(c.url, true).has_value(), c.kept_with_loopback) << c.url;
  }
  EXPECT_TRUE(event_url_problem("https://example.com/" + std::string(2100, 'a'), false));
}

}  // namespace
}  // namespace kavro::chat
