#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/conversations/conversation.h"
#include "support/chat_world.h"

namespace kavro::chat {
namespace {

using Users = std::vector<std::int64_t>;

// One world with a message of each kind, and who may read each.
class ConversationTest : public ::testing::Test {
 protected:
  ConversationTest() {
    world_.join(server_, member_);
    world_.join(server_, blind_);
    world_.exec("UPDATE server_roles SET permissions = 0 WHERE server_id = ? AND is_everyone = 1", {server_});
    world_.grant(server_, member_, permission::view_channel | permission::send_messages);
  }

  std::int64_t message(store::Sql sql, store::Params params) { return world_.exec(sql, params); }
  std::optional<ScopedMessage> lookup(std::int64_t caller, std::int64_t id) {
    return world_.db().read([&](store::Reader& r) { return find_message(r, caller, id); });
  }
  std::optional<Conversation> conversation(std::int64_t caller, ChatKind kind, std::int64_t id) {
    return world_.db().read([&](store::Reader& r) { return find_conversation(r, caller, kind, id); });
  }
  Users audience_of(const Conversation& c) {
    return world_.db().read([&](store::Reader& r) { return audience(r, c); });
  }

  testing::ChatWorld world_;
  std::int64_t alice_ = world_.user("alice");
  std::int64_t bob_ = world_.user("bob");
  std::int64_t member_ = world_.user("member");
  std::int64_t blind_ = world_.user("blind");
  std::int64_t stranger_ = world_.user("stranger");
  std::int64_t group_ = world_.group(alice_, {member_});
  std::int64_t server_ = world_.server(alice_);
  std::int64_t channel_ = world_.channel(server_);
  std::int64_t direct_message_ =
      message("INSERT INTO messages (dm_low, dm_high, sender_id, content, created_at) VALUES (?, ?, ?, 'x', 0)",
              {std::min(alice_, bob_), std::max(alice_, bob_), bob_});
  std::int64_t group_message_ = message(
      "INSERT INTO messages (group_id, sender_id, content, created_at) VALUES (?, ?, 'x', 0)", {group_, member_});
  std::int64_t channel_message_ = message(
      "INSERT INTO messages (channel_id, sender_id, content, created_at) VALUES (?, ?, 'x', 0)", {channel_, member_});
};

TEST_F(ConversationTest, EveryMessageResolvesToItsConversationForThoseInItOnly) {
  struct Case {
    const char* name;
    std::int64_t message;
    std::int64_t reader;
    std::optional<ChatKind> kind;  // nothing: unreadable
    std::int64_t conversation;
  };
  const Case cases[] = {
      {"a party of a direct chat", direct_message_, alice_, ChatKind::direct, bob_},
      {"the other party, who sees the chat under the first", direct_message_, bob_, ChatKind::direct, alice_},
      {"someone else and a direct chat", direct_message_, member_, std::nullopt, 0},
      {"a group's member", group_message_, member_, ChatKind::group, group_},
      {"someone outside the group", group_message_, bob_, std::nullopt, 0},
      {"a member who sees the channel", channel_message_, member_, ChatKind::channel, channel_},
      {"the server's owner", channel_message_, alice_, ChatKind::channel, channel_},
      {"a member who cannot see the channel", channel_message_, blind_, std::nullopt, 0},
      {"someone outside the server", channel_message_, stranger_, std::nullopt, 0},
      {"anyone and a missing message", 99999, alice_, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = lookup(c.reader, c.message);
    EXPECT_EQ(world_.db().read([&](store::Reader& r) { return can_read_message(r, c.reader, c.message); }),
              c.kind.has_value());
    ASSERT_EQ(found.has_value(), c.kind.has_value());
    if (!found) continue;
    EXPECT_EQ(found->conversation.kind, *c.kind);
    EXPECT_EQ(found->conversation.id, c.conversation);
    EXPECT_EQ(found->conversation, conversation(c.reader, *c.kind, c.conversation))
        << "a message's conversation is the one its id names";
  }
  EXPECT_EQ(lookup(alice_, direct_message_)->sender_id, bob_);
}

TEST_F(ConversationTest, EachKindHasItsAudienceAndItsRights) {
  const auto direct = conversation(alice_, ChatKind::direct, bob_);
  ASSERT_TRUE(direct);
  EXPECT_EQ(audience_of(*direct), (Users{std::min(alice_, bob_), std::max(alice_, bob_)}));
  EXPECT_EQ(direct->rights, kChatMemberRights);
  EXPECT_FALSE(holds(direct->rights, permission::manage_messages)) << "nobody deletes another's direct message";

  const auto group = conversation(member_, ChatKind::group, group_);
  ASSERT_TRUE(group);
  EXPECT_EQ(audience_of(*group), (Users{alice_, member_}));

  const auto channel = conversation(member_, ChatKind::channel, channel_);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->server_id, server_);
  EXPECT_EQ(audience_of(*channel), (Users{alice_, member_})) << "the viewers, not every member";
  EXPECT_FALSE(holds(channel->rights, permission::read_message_history)) << "the caller's own mask";
  EXPECT_EQ(conversation(alice_, ChatKind::channel, channel_)->rights, permission::all);

  const std::pair<const char*, std::optional<Conversation>> none[] = {
      {"a chat with oneself", conversation(alice_, ChatKind::direct, alice_)},
      {"a chat with nobody", conversation(alice_, ChatKind::direct, 99999)},
      {"someone else's group", conversation(bob_, ChatKind::group, group_)},
      {"a voice channel", conversation(alice_, ChatKind::channel, world_.channel(server_, "voice"))},
      {"a channel one cannot see", conversation(blind_, ChatKind::channel, channel_)},
  };
  for (const auto& [name, found] : none) EXPECT_FALSE(found) << name;
}

}  // namespace
}  // namespace kavro::chat
