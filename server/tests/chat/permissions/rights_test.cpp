#include "chat/permissions/rights.h"

#include <gtest/gtest.h>

namespace kavro::chat {
namespace {

namespace p = permission;

constexpr std::int64_t kOwner = 1;
constexpr std::int64_t kAdmin = 2;
constexpr std::int64_t kModerator = 3;
constexpr std::int64_t kHelper = 4;
constexpr std::int64_t kPlain = 5;
constexpr std::int64_t kOutsider = 9;
constexpr std::int64_t kBot = 70;

constexpr std::int64_t kAdminRole = 10;
constexpr std::int64_t kModRole = 11;
constexpr std::int64_t kHelperRole = 12;
constexpr std::int64_t kQuietRole = 13;

constexpr std::int64_t kChannel = 100;
constexpr std::int64_t kOther = 101;

constexpr Mask kEveryone = p::view_channel | p::send_messages | p::read_message_history | p::connect | p::speak;

// Roles from the top: admin (4), moderator (3), helper (2), quiet (1), everyone (0).
ServerGrants grants() {
  ServerGrants g;
  g.owner_id = kOwner;
  g.everyone = kEveryone;
  g.roles = {{kAdminRole, {4, p::administrator}},
             {kModRole, {3, p::kick_members | p::ban_members | p::manage_roles | p::mute_members}},
             {kHelperRole, {2, p::manage_messages}},
             {kQuietRole, {1, 0}}};
  g.member_roles = {{kOwner, {}},
                    {kAdmin, {kAdminRole}},
                    {kModerator, {kModRole, kQuietRole}},
                    {kHelper, {kHelperRole, kQuietRole}},
                    {kPlain, {}}};
  g.bots = {kBot};
  return g;
}

Rights member(const ServerGrants& g, std::int64_t user, std::optional<std::int64_t> channel = {}) {
  return rights(g, Subject::member(user), channel);
}

TEST(Rights, InTheServerOwnerAndAdministratorsHoldAllAndEveryoneElseTheirRolesTogether) {
  const auto g = grants();
  const struct {
    const char* name;
    Subject subject;
    Mask mask;
    bool administrator;
    std::int64_t rank;
  } cases[] = {
      {"owner", Subject::member(kOwner), p::all, true, Rights::kOwnerRank},
      {"administrator", Subject::member(kAdmin), p::all, true, 4},
      {"moderator", Subject::member(kModerator), kEveryone | g.roles.at(kModRole).mask, false, 3},
      {"helper", Subject::member(kHelper), kEveryone | p::manage_messages, false, 2},
      {"plain member", Subject::member(kPlain), kEveryone, false, 0},
      {"a bot: the default role only", Subject::bot(kBot), kEveryone, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = rights(g, c.subject);
    EXPECT_TRUE(r.in_server);
    EXPECT_EQ(r.mask, c.mask);
    EXPECT_EQ(r.administrator, c.administrator);
    EXPECT_EQ(r.rank, c.rank);
  }
  for (const auto outsider : {Subject::member(kOutsider), Subject::bot(kBot + 1)}) {
    const auto r = rights(g, outsider, kChannel);
    EXPECT_FALSE(r.in_server);
    EXPECT_EQ(r.mask, 0u);
  }
}

TEST(Rights, ChannelOverridesApplyDefaultRoleThenRolesTogetherThenTheMember) {
  const struct {
    const char* name;
    ChannelOverrides overrides;
    std::int64_t user;
    bool sends;
  } cases[] = {
      {"no overrides: the server's mask", {}, kPlain, true},
      {"the default role's deny", {.everyone = Override{0, p::send_messages}}, kPlain, false},
      {"a role's allow beats the default role's deny",
       {.everyone = Override{0, p::send_messages}, .roles = {{kQuietRole, {p::send_messages, 0}}}},
       kHelper,
       true},
      {"a role's deny", {.roles = {{kHelperRole, {0, p::send_messages}}}}, kHelper, false},
      {"one role's allow beats another role's deny",
       {.roles = {{kHelperRole, {0, p::send_messages}}, {kQuietRole, {p::send_messages, 0}}}},
       kHelper,
       true},
      {"a role override of a role not held", {.roles = {{kModRole, {0, p::send_messages}}}}, kHelper, true},
      {"the member's allow beats their roles' deny",
       {.roles = {{kHelperRole, {0, p::send_messages}}}, .members = {{kHelper, {p::send_messages, 0}}}},
       kHelper,
       true},
      {"the member's deny beats their roles' allow",
       {.everyone = Override{0, p::send_messages},
        .roles = {{kQuietRole, {p::send_messages, 0}}},
        .members = {{kHelper, {0, p::send_messages}}}},
       kHelper,
       false},
      {"another member's override", {.members = {{kPlain, {0, p::send_messages}}}}, kHelper, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = grants();
    g.channels[kChannel] = c.overrides;
    EXPECT_EQ(member(g, c.user, kChannel).has(p::send_messages), c.sends);
    EXPECT_TRUE(member(g, c.user, kOther).has(p::send_messages)) << "another channel keeps the server's mask";
    EXPECT_TRUE(member(g, c.user).has(p::send_messages)) << "the server-wide mask ignores overrides";
  }
}

TEST(Rights, AChannelOneMayNotViewGrantsNothingAndOverridesNeverMakeAnAdministrator) {
  auto g = grants();
  g.channels[kChannel] = {.everyone = Override{p::administrator | p::manage_server, p::view_channel},
                          .members = {{kHelper, {p::view_channel, 0}}}};
  EXPECT_EQ(member(g, kPlain, kChannel).mask, 0u) << "hidden: no bit of it counts";
  const auto helper = member(g, kHelper, kChannel);
  EXPECT_TRUE(helper.has(p::view_channel | p::manage_server | p::manage_messages));
  EXPECT_FALSE(helper.has(p::administrator));
  EXPECT_FALSE(helper.administrator);
  for (const auto user : {kOwner, kAdmin}) {
    EXPECT_EQ(member(g, user, kChannel).mask, p::all) << "overrides do not bind the owner and administrators";
  }
  // A bot takes the default role's override, never a member's.
  g.channels[kChannel].members[kBot] = {p::view_channel, 0};
  EXPECT_EQ(rights(g, Subject::bot(kBot), kChannel).mask, 0u);
  g.channels[kChannel].everyone = Override{p::view_channel, p::send_messages};
  EXPECT_EQ(rights(g, Subject::bot(kBot), kChannel).mask, kEveryone & ~p::send_messages);
}

TEST(Rights, HierarchyGoesByHighestRoleAndNobodyActsOnTheOwner) {
  const auto g = grants();
  const auto owner = member(g, kOwner);
  const auto admin = member(g, kAdmin);
  const auto moderator = member(g, kModerator);
  const auto helper = member(g, kHelper);
  const auto plain = member(g, kPlain);
  const auto outsider = member(g, kOutsider);
  const struct {
    const char* name;
    const Rights& actor;
    const Rights& target;
    bool expected;
  } cases[] = {
      {"the owner on an administrator", owner, admin, true},
      {"the owner on themselves", owner, owner, false},
      {"an administrator on the owner", admin, owner, false},
      {"an administrator on a moderator", admin, moderator, true},
      {"a moderator on an administrator", moderator, admin, false},
      {"a moderator on a helper", moderator, helper, true},
      {"a moderator on themselves", moderator, moderator, false},
      {"a helper on a moderator", helper, moderator, false},
      {"a helper on a plain member", helper, plain, true},
      {"equal rank", plain, plain, false},
      {"an outsider", outsider, plain, false},
      {"on an outsider", moderator, outsider, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outranks(c.actor, c.target), c.expected);
  }

  // Even ranked above an administrator's role, a member without the bit may not act on them.
  auto high = grants();
  high.roles.at(kModRole).position = 9;
  EXPECT_FALSE(outranks(member(high, kModerator), member(high, kAdmin)));
  EXPECT_TRUE(outranks(member(high, kAdmin), member(high, kPlain)));

  EXPECT_TRUE(above_role(moderator, 2));
  EXPECT_FALSE(above_role(moderator, 3)) << "their own role";
  EXPECT_FALSE(above_role(moderator, 4));
  EXPECT_TRUE(above_role(owner, 4));
  EXPECT_FALSE(above_role(admin, 4)) << "administrators keep to the hierarchy too";
  EXPECT_FALSE(above_role(plain, 0)) << "a member without roles ranks with the default role";
  EXPECT_FALSE(above_role(outsider, 0));
}

TEST(Rights, OnlyBitsOneHoldsCanBeHandedOut) {
  const auto g = grants();
  const auto moderator = member(g, kModerator);
  EXPECT_TRUE(may_hand_out(moderator, p::kick_members | p::view_channel));
  EXPECT_FALSE(may_hand_out(moderator, p::kick_members | p::manage_server));
  EXPECT_FALSE(may_hand_out(moderator, p::administrator));
  EXPECT_TRUE(may_hand_out(moderator, 0));
  EXPECT_TRUE(may_hand_out(member(g, kAdmin), p::all));
  EXPECT_TRUE(may_hand_out(member(g, kOwner), p::administrator));
  EXPECT_FALSE(may_hand_out(member(g, kOutsider), 0));
}

}  // namespace
}  // namespace kavro::chat
