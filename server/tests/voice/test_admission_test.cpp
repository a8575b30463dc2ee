#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "fake_unit.h"
#include "voice/media_service.h"
#include "voice/test_admission.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using testing::FakeUnit;
using testing::VoiceSockets;
using Frames = std::vector<std::string>;

TEST(TestAdmission, AdmitsTheSenderAndMutesByUserId) {
  VoiceSockets sockets;
  FakeUnit unit;
  SfuSignalling signalling(sockets.nsp, unit);
  bind_test_admission(sockets.nsp, signalling);
  const auto ws = sockets.connect(5);

  ws->receive(VoiceSockets::event("test:admit", {{"callId", "voice:1"}, {"userId", 9}}, 1));
  EXPECT_EQ(ws->take(), Frames{R"(431[{"ok":true}])"});
  EXPECT_EQ(unit.take(), std::vector<std::string>{"admit voice:1 5 -> 1"}) << "the sender, never a payload field";
  ws->receive(VoiceSockets::event("sfu:offer", {{"type", "offer"}, {"sdp", "v=0"}}));
  EXPECT_EQ(unit.take(), std::vector<std::string>{"offer 1 v=0"});

  ws->receive(VoiceSockets::event("test:mute", {{"userId", 5}, {"muted", true}}, 2));
  ws->receive(VoiceSockets::event("test:mute", {{"userId", 6}, {"muted", true}}, 3));
  EXPECT_EQ(ws->take(), (Frames{R"(42["sfu:answer",{"sdp":"v=0 answer","type":"answer"}])", R"(432[{"ok":true}])",
                                R"(433[{"error":"Not in a call"}])"}));
  EXPECT_EQ(unit.take(), std::vector<std::string>{"mute 1 on"});

  const std::vector<std::pair<std::string, json>> refused = {
      {"test:admit", json::object()},
      {"test:admit", {{"callId", 7}}},
      {"test:admit", {{"callId", ""}}},
      {"test:admit", {{"callId", std::string(65, 'c')}}},
      {"test:admit", {{"callId", "voice 1"}}},
      {"test:admit", "voice:1"},
      {"test:mute", {{"userId", "5"}, {"muted", true}}},
      {"test:mute", {{"userId", 5}, {"muted", 1}}},
      {"test:mute", {{"userId", 5}}},
  };
  for (const auto& [event, payload] : refused) {
    ws->receive(VoiceSockets::event(event, payload, 4));
    const auto frames = ws->take();
    ASSERT_EQ(frames.size(), 1u) << payload.dump();
    EXPECT_TRUE(frames[0].starts_with(R"(434[{"error":)")) << payload.dump() << " " << frames[0];
  }
  EXPECT_EQ(unit.take(), std::vector<std::string>{});
}

TEST(MediaService, OffersTheTestEventsOnlyWhenAsked) {
  for (const bool test_admission : {false, true}) {
    boost::asio::io_context io;
    VoiceSockets sockets;
    MediaOptions options;
    options.test_admission = test_admission;
    MediaService media(io, sockets.nsp, options);
    const std::string prefix = "udp://127.0.0.1:";
    ASSERT_TRUE(media.url().starts_with(prefix)) << media.url();
    EXPECT_GT(std::stoi(media.url().substr(prefix.size())), 0) << "the free port it got";
    const auto ws = sockets.connect(1);
    ws->receive(VoiceSockets::event("test:admit", {{"callId", "voice:1"}}, 1));
    EXPECT_EQ(ws->take(), Frames{test_admission ? R"(431[{"ok":true}])" : R"(431[{"error":"Unknown event"}])"});
    media.stop();
  }
}

}  // namespace
}  // namespace kavro::voice
