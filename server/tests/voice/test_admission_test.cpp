#include <utility>

#include <gtest/gtest.h>

#include "fake_unit.h"
#include "support/chat_world.h"
#include "voice/media_service.h"
#include "voice/test_admission.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using testing::FakeUnit;
using testing::VoiceSockets;
using Frames = std::vector<std::string>;

TEST(TestAdmission, ServerMutesAMemberInTheirVoiceChannel) {
  kavro::testing::ChatWorld world;
  const auto owner = world.user("owner");
  const auto member = world.user("member");
  const auto server = world.server(owner);
  world.join(server, member);
  const auto channel = world.channel(server, "voice");
  VoiceSockets sockets;
  FakeUnit unit;
  SfuSignalling signalling(sockets.nsp, unit);
  chat::CallLogGrants grants;
  const auto voice = bind_voice(world.db(), sockets.nsp, signalling, grants, [](std::int64_t) { return true; });
  bind_test_admission(sockets.nsp, *voice);
  const auto tester = sockets.connect(owner);
  const auto ws = sockets.connect(member);
  ws->receive(VoiceSockets::event("voice:join", {{"channelId", channel}, {"serverId", server}}, 1));
  ws->take();
  tester->take();
  unit.take();

  tester->receive(VoiceSockets::event("test:mute", {{"serverId", server}, {"userId", member}, {"muted", true}}, 2));
  EXPECT_EQ(tester->take().front(), R"(432[{}])");
  EXPECT_EQ(unit.take(), std::vector<std::string>{"mute 1 on"});
  EXPECT_EQ(ws->take().front(), R"(42["voice:server-muted",{"muted":true,"serverId":)" + std::to_string(server) + "}]");

  const std::vector<json> refused = {
      json::object(),
      {{"serverId", server}, {"userId", std::to_string(member)}, {"muted", true}},
      {{"serverId", server}, {"userId", member}, {"muted", 1}},
      {{"serverId", server}, {"userId", member}},
      {{"userId", member}, {"muted", false}},
      {{"serverId", server}, {"userId", 999}, {"muted", true}},
  };
  for (const auto& payload : refused) {
    tester->receive(VoiceSockets::event("test:mute", payload, 4));
    const auto frames = tester->take();
    ASSERT_EQ(frames.size(), 1u) << payload.dump();
    EXPECT_TRUE(frames[0].starts_with(R"(434[{"error":)")) << payload.dump() << " " << frames[0];
  }
  EXPECT_EQ(unit.take(), std::vector<std::string>{});
}

TEST(MediaService, BindsAFreePortOnTheVoiceHost) {
  VoiceSockets sockets;
  // The unit runs on a loop of its own; the rest on the sockets' scheduler.
  MediaService media(sockets.scheduler, sockets.nsp, MediaOptions{});
  const std::string prefix = "udp://127.0.0.1:";
  ASSERT_TRUE(media.url().starts_with(prefix)) << media.url();
  EXPECT_GT(std::stoi(media.url().substr(prefix.size())), 0) << "the free port it got";
  media.stop();
}

}  // namespace
}  // namespace kavro::voice
