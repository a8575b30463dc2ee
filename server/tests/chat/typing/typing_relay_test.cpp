#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/typing/typing_relay.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using Users = std::vector<std::int64_t>;

class TypingRelayTest : public ::testing::Test {
 protected:
  // The one push a relayed notice gives.
  Push relayed(std::int64_t caller, const json& payload, bool typing = true) {
    return testing::only_push(relay_.notice(caller, payload, typing));
  }
  Failure refused(std::int64_t caller, const json& payload) {
    SCOPED_TRACE(payload.dump());
    return testing::refusal(relay_.notice(caller, payload, true));
  }

  testing::ChatWorld world_;
  testing::ManualClock clock_;
  TypingRelay relay_{world_.db(), clock_.clock(), TypingLimit{4, 1000}};
  std::int64_t a_ = world_.user("alice");
  std::int64_t b_ = world_.user("bob");
  std::int64_t c_ = world_.user("carol");
  std::int64_t d_ = world_.user("dave");
};

TEST_F(TypingRelayTest, RelaysToTheOthersOfEachKindWithTheSenderFromTheSession) {
  // A direct chat: the partner hears it, filed under the sender; a userId in the payload is ignored.
  auto push = relayed(a_, {{"type", "dm"}, {"targetId", b_}, {"userId", c_}}, false);
  EXPECT_EQ(push.event, "typing:update");
  EXPECT_EQ(push.users, Users{b_});
  EXPECT_EQ(push.payload, (json{{"userId", a_}, {"typing", false}, {"targetId", a_}, {"type", "dm"}}));

  const auto group = world_.group(a_, {b_, c_});
  push = relayed(b_, {{"type", "group"}, {"targetId", group}});
  EXPECT_EQ(push.users, (Users{a_, c_}));
  EXPECT_EQ(push.payload, (json{{"userId", b_}, {"typing", true}, {"targetId", group}, {"type", "group"}}));

  // A channel: only the members who may see it, and a member who may see but not post is not typing.
  const auto server = world_.server(a_, 0);
  world_.join(server, b_);
  world_.join(server, c_);
  world_.join(server, d_);
  world_.grant(server, b_, permission::view_channel | permission::send_messages);
  world_.grant(server, c_, permission::view_channel);
  const auto channel = world_.channel(server);
  push = relayed(b_, {{"type", "channel"}, {"targetId", channel}});
  EXPECT_EQ(push.users, (Users{a_, c_}));
  EXPECT_EQ(push.payload, (json{{"userId", b_}, {"typing", true}, {"targetId", channel}, {"type", "channel"}}));
  EXPECT_EQ(relayed(a_, {{"type", "channel"}, {"targetId", channel}}).users, (Users{b_, c_}));
  refused(c_, {{"type", "channel"}, {"targetId", channel}});
}

TEST_F(TypingRelayTest, RefusesNoticesForConversationsTheSenderIsNotIn) {
  const auto group = world_.group(a_, {b_});
  const auto server = world_.server(a_);
  world_.join(server, b_);
  const auto text = world_.channel(server);
  const auto voice = world_.channel(server, "voice");
  const auto other_server = world_.server(d_);
  const auto foreign = world_.channel(other_server);
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("dm")},
      {"type missing", {{"targetId", b_}}},
      {"type unknown", {{"type", "server"}, {"targetId", server}}},
      {"target as text", {{"type", "dm"}, {"targetId", std::to_string(b_)}}},
      {"target zero", {{"type", "dm"}, {"targetId", 0}}},
      {"dm to oneself", {{"type", "dm"}, {"targetId", c_}}},
      {"dm to nobody", {{"type", "dm"}, {"targetId", 9999}}},
      {"group of others", {{"type", "group"}, {"targetId", group}}},
      {"group unknown", {{"type", "group"}, {"targetId", 9999}}},
      {"channel of a server not joined", {{"type", "channel"}, {"targetId", text}}},
      {"channel of another server", {{"type", "channel"}, {"targetId", foreign}}},
      {"channel unknown", {{"type", "channel"}, {"targetId", 9999}}},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    refused(c_, payload);
  }
  // A member of the server: a voice channel has nobody typing.
  refused(b_, {{"type", "channel"}, {"targetId", voice}});
  // Once out of the server, no more notices there.
  relayed(b_, {{"type", "channel"}, {"targetId", text}});
  world_.leave(server, b_);
  refused(b_, {{"type", "channel"}, {"targetId", text}});
}

// The rule of direct sends: someone who takes messages from friends only does not see strangers
// type either, while the stranger still sees them type and friends still reach them.
TEST_F(TypingRelayTest, DirectNoticesFollowTheRecipientsMessageSetting) {
  world_.exec("INSERT INTO user_settings (user_id, allow_dm_without_friend) VALUES (?, 0)", {b_});
  refused(a_, {{"type", "dm"}, {"targetId", b_}});
  EXPECT_EQ(relayed(b_, {{"type", "dm"}, {"targetId", a_}}).users, Users{a_});
  world_.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)", {a_, b_, b_, a_});
  EXPECT_EQ(relayed(a_, {{"type", "dm"}, {"targetId", b_}}).users, Users{b_});
  // A group they share is not a direct chat: the setting does not reach it.
  const auto group = world_.group(c_, {b_});
  EXPECT_EQ(relayed(c_, {{"type", "group"}, {"targetId", group}}).users, Users{b_});
}

TEST_F(TypingRelayTest, RateLimitedPerSenderAcrossConversations) {
  const auto group = world_.group(a_, {b_});
  // Refused notices do not count.
  for (int i = 0; i < 5; ++i) refused(a_, {{"type", "group"}, {"targetId", 9999}});
  relayed(a_, {{"type", "dm"}, {"targetId", b_}});
  relayed(a_, {{"type", "dm"}, {"targetId", c_}});
  relayed(a_, {{"type", "group"}, {"targetId", group}});
  relayed(a_, {{"type", "dm"}, {"targetId", b_}}, false);
  clock_.advance(300);
  const auto limited = refused(a_, {{"type", "dm"}, {"targetId", b_}});
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_EQ(limited.retry_after_ms, 700);
  relayed(b_, {{"type", "dm"}, {"targetId", a_}});  // others are not held back
  clock_.advance(700);
  relayed(a_, {{"type", "dm"}, {"targetId", b_}});
}

}  // namespace
}  // namespace kavro::chat
