#include "chat/administration/channel_permissions.h"

#include <string>

#include "admin_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

const std::string kView = std::to_string(permission::view_channel);
const std::string kSend = std::to_string(permission::send_messages);

class ChannelPermissionsTest : public AdminFixture {
 protected:
  json overwrites(std::int64_t caller, std::int64_t channel) {
    return answer(perms_.list(caller, {{"channelId", channel}})).at("overwrites");
  }
  std::string overrides_table() {
    return db_.db().read([&](store::Reader& r) {
      std::string table;
      for (const auto& row : r.query("SELECT channel_id, target_type, target_id, allow, deny FROM channel_overrides "
                                     "ORDER BY 1, 2, 3",
                                     {})) {
        table += std::to_string(row.int64(0)) + row.text(1) + std::to_string(row.int64(2)) + "+" + row.text(3) + "-" +
                 row.text(4) + ";";
      }
      return table;
    });
  }
  Outcome remove(std::int64_t caller, std::int64_t channel, const char* type, std::int64_t target) {
    return perms_.remove(caller,
                         {{"serverId", server_}, {"channelId", channel}, {"targetType", type}, {"targetId", target}});
  }

  std::int64_t channel_ = text_channel();
};

TEST_F(ChannelPermissionsTest, OverridesAreKeptAsWrittenAndAnEmptyOneIsNotKept) {
  answer(set_override(owner_, channel_, "role", helper_role_, "0002048", "-0"));
  answer(set_override(owner_, channel_, "member", member_, "0", kSend));
  EXPECT_EQ(overwrites(moderator_, channel_),
            (json::array({{{"target_type", "role"}, {"target_id", helper_role_}, {"allow", kView}, {"deny", "0"}},
                          {{"target_type", "member"}, {"target_id", member_}, {"allow", "0"}, {"deny", kSend}}})));
  EXPECT_TRUE(overwrites(owner_, voice_channel()).empty()) << "another channel has none";

  // Writing it again replaces it; neither allowing nor denying anything removes it.
  answer(set_override(owner_, channel_, "member", member_, kSend, "0"));
  EXPECT_EQ(overwrites(owner_, channel_).at(1).at("allow"), kSend);
  answer(set_override(owner_, channel_, "member", member_, "0", "0"));
  EXPECT_EQ(overwrites(owner_, channel_).size(), 1u);
  answer(remove(owner_, channel_, "role", helper_role_));
  EXPECT_TRUE(overwrites(owner_, channel_).empty());

  // A role's overrides go with it.
  answer(set_override(owner_, channel_, "role", helper_role_, kView, "0"));
  answer(roles_.remove(owner_, {{"serverId", server_}, {"roleId", helper_role_}}));
  EXPECT_TRUE(overwrites(owner_, channel_).empty());
}

TEST_F(ChannelPermissionsTest, RefusedWritesStoreNothing) {
  answer(set_override(owner_, channel_, "member", member_, "0", kSend));
  const auto before = overrides_table();
  const auto other = create_server(outsider_, "Other");
  const auto foreign_channel = count("SELECT id FROM channels WHERE server_id = ? AND type = 'text' LIMIT 1", {other});
  const auto base = [&](json patch) {
    json payload{{"serverId", server_},      {"channelId", channel_}, {"targetType", "role"},
                 {"targetId", helper_role_}, {"allow", kView},        {"deny", "0"}};
    payload.update(patch);
    return payload;
  };
  const struct {
    const char* name;
    json payload;
    std::int64_t caller;
  } cases[] = {
      {"an unknown target type", base({{"targetType", "channel"}}), owner_},
      {"no target", base({{"targetId", nullptr}}), owner_},
      {"a role of no server", base({{"targetId", 9999}}), owner_},
      {"a non-member", base({{"targetType", "member"}, {"targetId", outsider_}}), owner_},
      {"an unreadable allow", base({{"allow", "view"}}), owner_},
      {"a missing deny", base({{"deny", nullptr}}), owner_},
      {"a channel of another server", base({{"channelId", foreign_channel}}), owner_},
      {"another server's id", base({{"serverId", other}}), owner_},
      {"no such channel", base({{"channelId", 99999}}), owner_},
      {"a member without the right", base(json::object()), member_},
      {"an outsider", base(json::object()), outsider_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(perms_.set(c.caller, c.payload));
  }
  EXPECT_FALSE(perms_.list(member_, {{"channelId", channel_}})) << "overrides tell the roles: right holders only";
  EXPECT_FALSE(perms_.list(outsider_, {{"channelId", channel_}}));
  EXPECT_FALSE(remove(member_, channel_, "member", member_));
  EXPECT_EQ(overrides_table(), before);
}

// The moderator holds Manage Roles and Kick Members, ranks below the administrators and above
// the helpers.
TEST_F(ChannelPermissionsTest, WritingOverridesKeepsToTheHierarchyAndToTheBitsOneHoldsThere) {
  const struct {
    const char* name;
    const char* type;
    std::int64_t target;
    std::string allow;
    std::string deny;
    const char* error;
  } refused[] = {
      {"their own role", "role", moderator_role_, "0", kSend, "You can only manage roles below your highest role."},
      {"an administrator", "member", admin_, "0", kSend, "You can only manage members ranked below you."},
      {"the owner", "member", owner_, "0", kSend, "You can only manage members ranked below you."},
      {"a bit they lack", "role", helper_role_, std::to_string(permission::manage_server), "0",
       "You can't grant or withdraw permissions you don't have."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(set_override(moderator_, channel_, c.type, c.target, c.allow, c.deny)).error, c.error);
  }
  EXPECT_TRUE(set_override(moderator_, channel_, "role", helper_role_, kSend, "0"));
  EXPECT_TRUE(set_override(moderator_, channel_, "role", everyone_role(), "0", kSend));
  EXPECT_TRUE(set_override(moderator_, channel_, "member", member_, "0", kView));

  // Manage Permissions alone is enough in a channel where it holds; a channel's own deny takes it.
  const auto keeper = add_user("keeper");
  add_member(server_, keeper);
  make_role("Keepers", permission::manage_channel_permissions | permission::send_messages, keeper);
  EXPECT_TRUE(perms_.list(keeper, {{"channelId", channel_}}));
  // The default role's deny of Send Messages here binds the keeper too, whatever their role says.
  EXPECT_FALSE(set_override(keeper, channel_, "member", member_, "0", kSend));
  EXPECT_TRUE(set_override(keeper, channel_, "member", member_, "0", "0"));
  answer(set_override(owner_, channel_, "member", keeper, "0", std::to_string(permission::manage_channel_permissions)));
  EXPECT_EQ(refusal(perms_.list(keeper, {{"channelId", channel_}})).error,
            "You don't have permission to manage this channel's permissions.");
}

TEST_F(ChannelPermissionsTest, AChangeOfViewIsPushedToWhoeverItConcernsAtOnce) {
  const auto hidden = pushes(set_override(owner_, channel_, "role", everyone_role(), "0", kView));
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].event, "channel:deleted");
  EXPECT_EQ(hidden[0].payload, (json{{"serverId", server_}, {"channelId", channel_}}));
  EXPECT_EQ(users_of(hidden[0]), (std::set<std::int64_t>{moderator_, member_})) << "not the owner or administrator";
  EXPECT_FALSE(rights_in(member_, channel_).has(permission::view_channel));

  const auto back = pushes(set_override(owner_, channel_, "member", member_, kView, "0"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].event, "channel:created");
  EXPECT_EQ(back[0].payload.at("channel").at("name"), "general");
  EXPECT_EQ(users_of(back[0]), (std::set<std::int64_t>{member_}));
  EXPECT_TRUE(pushes(set_override(owner_, channel_, "member", member_, kView, kSend)).empty())
      << "still in view: nothing to tell";
}

}  // namespace
}  // namespace kavro::chat
