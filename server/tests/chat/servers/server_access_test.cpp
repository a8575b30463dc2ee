#include "chat/servers/server_access.h"

#include "chat/permissions/server_grants.h"

#include "servers_fixture.h"

namespace kavro::chat {
namespace {

class ServerAccessTest : public ServersFixture {
 protected:
  // The mask the user's server row carries.
  std::string bits(std::int64_t server_id, std::int64_t user_id) {
    return db_.db().read(
        [&](store::Reader& r) { return permission_bits_text(rights_of(r, server_id, Subject::member(user_id))); });
  }
  void override_for(std::int64_t channel, const char* type, std::int64_t target, Mask allow, Mask deny) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("INSERT INTO channel_overrides (channel_id, target_type, target_id, allow, deny) VALUES (?, ?, ?, ?, ?)",
              {channel, type, target, std::to_string(allow), std::to_string(deny)});
    });
  }
  bool sees(std::int64_t user_id, std::int64_t channel_id) {
    return db_.db().read([&](store::Reader& r) { return can_view_channel(r, user_id, channel_id); });
  }
  std::int64_t first_channel(std::int64_t server_id) {
    return channels_of(owner_, server_id).at("channels").at(0).at("id").get<std::int64_t>();
  }

  std::int64_t server_ = create_server(owner_);
};

TEST_F(ServerAccessTest, MaskIsTheUnionOfTheDefaultRoleAndTheMembersRoles) {
  const auto other = create_server(outsider_, "Other");
  add_member(server_, member_);
  const auto plain = add_user("plain");
  add_member(server_, plain);
  add_role(server_, permission::manage_channels, member_);
  add_role(server_, permission::kick_members, member_);
  add_role(server_, permission::ban_members);  // held by nobody
  add_member(other, member_);
  add_role(other, permission::administrator, member_);  // counts in the other server only
  const auto admin = add_user("admin");
  add_member(server_, admin);
  add_role(server_, permission::administrator, admin);

  const auto text = [](Mask mask) { return std::to_string(mask); };
  const auto everyone = permission::everyone_default;
  const struct {
    const char* name;
    std::int64_t user;
    std::string expected;
  } cases[] = {
      {"owner holds everything", owner_, "-1"},
      {"plain member: the default role", plain, text(everyone)},
      {"member with two roles", member_, text(everyone | permission::manage_channels | permission::kick_members)},
      {"administrator bit means everything", admin, "-1"},
      {"not a member", outsider_, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits(server_, c.user), c.expected);
  }
  EXPECT_EQ(bits(other, member_), "-1") << "the other server's administrator role";
  EXPECT_EQ(bits(999, owner_), "0") << "no such server";

  // A change of the default role reaches every member at once.
  set_everyone(server_, permission::view_channel);
  EXPECT_EQ(bits(server_, plain), text(permission::view_channel));
  EXPECT_EQ(bits(server_, member_),
            text(permission::view_channel | permission::manage_channels | permission::kick_members));
}

TEST_F(ServerAccessTest, TwoMembersReadTogetherHoldWhatEachHoldsAlone) {
  add_member(server_, member_);
  add_role(server_, permission::kick_members, member_);
  const auto plain = add_user("plain");
  add_member(server_, plain);
  const auto other = create_server(outsider_, "Other");
  add_member(other, plain);
  add_role(other, permission::administrator, plain);  // counts in the other server only

  const auto alone = [&](std::int64_t user) {
    return db_.db().read([&](store::Reader& r) { return rights_of(r, server_, Subject::member(user)); });
  };
  const auto same = [](const Rights& got, const Rights& want) {
    return got.subject == want.subject && got.in_server == want.in_server && got.owner == want.owner &&
           got.administrator == want.administrator && got.mask == want.mask && got.rank == want.rank;
  };
  const struct {
    const char* name;
    std::int64_t actor;
    std::int64_t target;
  } cases[] = {
      {"owner and a member with a role", owner_, member_},
      {"member with a role and a plain one", member_, plain},
      {"the other way round", plain, member_},
      {"one member twice", member_, member_},
      {"a non-member target", member_, outsider_},
      {"a non-member actor", outsider_, member_},
      {"no target", member_, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pair = db_.db().read([&](store::Reader& r) { return rights_of_pair(r, server_, c.actor, c.target); });
    ASSERT_TRUE(pair);
    EXPECT_TRUE(same(pair->actor, alone(c.actor)));
    EXPECT_TRUE(same(pair->target, alone(c.target)));
  }
  EXPECT_FALSE(db_.db().read([&](store::Reader& r) { return rights_of_pair(r, 999, owner_, member_); }));

  const auto read = db_.db().read(
      [&](store::Reader& r) { return read_grants(r, server_, {.member = member_, .second_member = plain}); });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->member_roles.size(), 2u) << "the two members and nobody else";
  EXPECT_EQ(read->member_roles.at(member_).size(), 1u);
  EXPECT_TRUE(read->member_roles.at(plain).empty());
}

TEST_F(ServerAccessTest, ChannelsAreSeenByMembersWithTheViewBit) {
  const auto channel = first_channel(server_);
  add_member(server_, member_);
  const auto viewer = add_user("viewer");
  add_member(server_, viewer);
  EXPECT_TRUE(sees(member_, channel));
  EXPECT_TRUE(sees(owner_, channel));
  EXPECT_FALSE(sees(outsider_, channel));
  EXPECT_FALSE(sees(member_, 99999)) << "no such channel";

  set_everyone(server_, permission::send_messages);
  add_role(server_, permission::view_channel, viewer);
  EXPECT_FALSE(sees(member_, channel));
  EXPECT_TRUE(sees(viewer, channel));
  EXPECT_TRUE(sees(owner_, channel)) << "the owner sees everything whatever the roles say";

  db_.db().read([&](store::Reader& r) {
    EXPECT_EQ(channel_server(r, channel), server_);
    EXPECT_EQ(channel_viewers(r, channel), (std::vector<std::int64_t>{owner_, viewer}));
    EXPECT_TRUE(channel_viewers(r, 99999).empty());
  });

  // The channel's overrides, as stored, decide it there and nowhere else: the default role's
  // allow lets the member in, a member's deny keeps the viewer out, and an override naming a
  // role of another server counts for nothing.
  const auto everyone_role = count("SELECT id FROM server_roles WHERE server_id = ? AND is_everyone = 1", {server_});
  const auto other = create_server(outsider_, "Other");
  const auto foreign_role = add_role(other, 0);
  override_for(channel, "role", everyone_role, permission::view_channel, 0);
  override_for(channel, "member", viewer, 0, permission::view_channel);
  override_for(channel, "role", foreign_role, 0, permission::view_channel);
  EXPECT_TRUE(sees(member_, channel));
  EXPECT_FALSE(sees(viewer, channel));
  db_.db().read([&](store::Reader& r) {
    EXPECT_EQ(channel_viewers(r, channel), (std::vector<std::int64_t>{owner_, member_}));
    const auto sight = channel_sight(r, server_);
    ASSERT_EQ(sight.size(), 2u) << "every channel of the server";
    EXPECT_EQ(sight.at(channel), (std::vector<std::int64_t>{owner_, member_}));
    for (const auto& [id, viewers] : sight) {
      if (id != channel) {
        EXPECT_EQ(viewers, (std::vector<std::int64_t>{owner_, viewer})) << "another channel";
      }
    }
  });
}

TEST_F(ServerAccessTest, PeersAreTheMembersOfSharedServers) {
  const auto other = create_server(outsider_, "Other");
  add_member(server_, member_);
  add_member(other, member_);
  const auto loner = add_user("loner");
  db_.db().read([&](store::Reader& r) {
    EXPECT_EQ(server_peers(r, member_), (std::vector<std::int64_t>{owner_, outsider_}));
    EXPECT_EQ(server_peers(r, owner_), (std::vector<std::int64_t>{member_}));
    EXPECT_TRUE(server_peers(r, loner).empty());
  });
}

}  // namespace
}  // namespace kavro::chat
