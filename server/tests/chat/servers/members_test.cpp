#include <set>
#include <string>

#include "chat/servers/invites.h"
#include "chat/servers/members.h"
#include "servers_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class MembersTest : public ServersFixture {
 protected:
  MembersTest() {
    add_member(server_, member_);
    add_member(server_, moderator_);
    add_role(server_, permission::kick_members | permission::ban_members, moderator_);
  }

  json members_of(std::int64_t caller) { return answer(members_.list(caller, {{"serverId", server_}})).at("members"); }
  json member(std::int64_t caller, std::int64_t user_id) {
    for (const auto& m : members_of(caller)) {
      if (m.at("id") == user_id) return m;
    }
    return json();
  }
  bool in_server(std::int64_t user_id) {
    return db_.db().read([&](store::Reader& r) { return is_member(r, server_, user_id); });
  }
  void set_status(std::int64_t user_id, const char* status, const char* custom) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("UPDATE users SET status = ?, custom_status = ? WHERE id = ?", {status, custom, user_id});
    });
  }

  std::set<std::int64_t> online_;
  Invites invites_{db_.db(), [this](std::int64_t user) { return online_.contains(user); }, clock_.clock()};
  ActivityBoard activities_{clock_.clock()};
  ServerMembers members_{db_.db(), [this](std::int64_t user) { return online_.contains(user); },
                         [this](std::int64_t user) { return activities_.shown(user); }, clock_.clock()};
  std::int64_t moderator_ = add_user("moderator");
  std::int64_t server_ = create_server(owner_);
};

TEST_F(MembersTest, ListsEveryMemberWithStandingRolesAndShownPresence) {
  const auto admin = add_user("admin");
  add_member(server_, admin);
  const auto admin_role = add_role(server_, permission::administrator, admin);
  set_status(member_, "dnd", "busy");
  set_status(moderator_, "invisible", "hidden");
  online_ = {owner_, member_, moderator_};

  const auto list = members_of(member_);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(member(member_, owner_).at("role"), "owner");
  EXPECT_EQ(member(member_, admin).at("role"), "admin");
  EXPECT_EQ(member(member_, admin).at("roles"), json::array({admin_role}));
  EXPECT_EQ(member(member_, moderator_).at("role"), "member");

  const auto busy = member(owner_, member_);
  EXPECT_EQ(busy.at("status"), "dnd");
  EXPECT_EQ(busy.at("custom_status"), "busy");
  EXPECT_TRUE(busy.at("online").get<bool>());
  // Invisible, like not connected, shows as offline with nothing that tells them apart.
  for (const auto hidden : {moderator_, admin}) {
    const auto shown = member(owner_, hidden);
    EXPECT_EQ(shown.at("status"), "offline");
    EXPECT_FALSE(shown.at("online").get<bool>());
    EXPECT_TRUE(shown.at("custom_status").is_null());
  }
  for (const auto& m : list) {
    for (const char* field : {"username", "display_name", "avatar_url", "activity"}) EXPECT_TRUE(m.contains(field));
  }
}

TEST_F(MembersTest, EachMemberListsTheirOwnRolesOfThisServerInRisingOrder) {
  const auto first = add_role(server_, permission::send_messages);
  const auto second = add_role(server_, permission::send_messages, member_);
  const auto other_server = create_server(owner_, "Other");
  const auto foreign = add_role(other_server, permission::send_messages);
  db_.db().write([&](store::Transaction& tx) {
    // Written out of order, and with a role of another server that must not show.
    for (const auto role : {foreign, first}) {
      tx.exec("INSERT INTO server_member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)",
              {server_, member_, role});
    }
  });
  EXPECT_EQ(member(owner_, moderator_).at("roles").size(), 1u) << "the role the fixture gave";
  EXPECT_EQ(member(owner_, member_).at("roles"), json::array({first, second}));
  EXPECT_EQ(member(owner_, owner_).at("roles"), json::array());
}

TEST_F(MembersTest, MemberRowsCarryTheActivitiesOfMembersSeenOnline) {
  const json game = {{"activity_type", "playing"}, {"name", "Dota 2"}};
  const json track = {{"activity_type", "listening"}, {"name", "Spotify"}, {"track", "Song"}, {"source", "spotify"}};
  activities_.share(member_, 1, {game, track});
  activities_.share(moderator_, 2, {game});
  set_status(moderator_, "invisible", "away");
  online_ = {member_, moderator_};
  const auto shown = member(owner_, member_);
  ASSERT_EQ(shown.at("activities").size(), 2u);
  EXPECT_EQ(shown.at("activity").at("name"), "Dota 2");
  EXPECT_EQ(shown.at("activities").at(1).at("track"), "Song");
  EXPECT_TRUE(shown.at("activity").contains("started_at"));
  EXPECT_EQ(member(owner_, moderator_).at("activity"), nullptr) << "an invisible member shares nothing";
  EXPECT_EQ(member(owner_, moderator_).at("activities"), json::array());
}

TEST_F(MembersTest, OnlyMembersGetTheList) {
  for (const auto& payload : {json{{"serverId", server_}}, json{{"serverId", 999}}, json("x"), json::object()}) {
    EXPECT_EQ(refusal(members_.list(outsider_, payload)).error, "Server not found.");
  }
}

TEST_F(MembersTest, KickAndBanNeedTheirRightAndNeverReachTheOwner) {
  const auto kick_only = add_user("kicker");
  add_member(server_, kick_only);
  add_role(server_, permission::kick_members, kick_only);
  struct Case {
    const char* name;
    bool ban;
    std::int64_t caller;
    json payload;
    std::string error;
  };
  const Case cases[] = {
      {"kick without the right",
       false,
       member_,
       {{"serverId", server_}, {"targetUserId", kick_only}},
       "You don't have permission to kick members."},
      {"ban with only the kick right",
       true,
       kick_only,
       {{"serverId", server_}, {"targetUserId", member_}},
       "You don't have permission to ban members."},
      {"kick the owner",
       false,
       moderator_,
       {{"serverId", server_}, {"targetUserId", owner_}},
       "The server owner can't be removed."},
      {"ban the owner",
       true,
       moderator_,
       {{"serverId", server_}, {"targetUserId", owner_}},
       "The server owner can't be removed."},
      {"kick oneself",
       false,
       moderator_,
       {{"serverId", server_}, {"targetUserId", moderator_}},
       "You can't remove yourself. Leave the server instead."},
      {"kick a non-member", false, owner_, {{"serverId", server_}, {"targetUserId", outsider_}}, "Member not found."},
      {"target missing", true, owner_, {{"serverId", server_}}, "Member not found."},
      {"outsider", false, outsider_, {{"serverId", server_}, {"targetUserId", member_}}, "Server not found."},
      {"reason not text",
       true,
       owner_,
       {{"serverId", server_}, {"targetUserId", member_}, {"reason", 5}},
       "Invalid reason."},
      {"reason too long",
       true,
       owner_,
       {{"serverId", server_}, {"targetUserId", member_}, {"reason", std::string(513, 'r')}},
       "The reason can be at most 512 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = c.ban ? members_.ban(c.caller, c.payload) : members_.kick(c.caller, c.payload);
    EXPECT_EQ(refusal(outcome).error, c.error);
  }
  for (const auto user : {owner_, member_, moderator_, kick_only}) EXPECT_TRUE(in_server(user));
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_bans", {}), 0);
}

TEST_F(MembersTest, AKickRemovesTheMemberTellsEveryoneAndLetsThemRejoin) {
  const auto code = answer(invites_.create(owner_, {{"serverId", server_}})).at("code").get<std::string>();
  const auto sent = pushes(members_.kick(moderator_, {{"serverId", server_}, {"targetUserId", member_}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "server:member-left");
  EXPECT_EQ(sent[0].payload, (json{{"serverId", server_}, {"userId", member_}}));
  EXPECT_EQ(users_of(sent[0]), (std::set<std::int64_t>{owner_, member_, moderator_}));
  // Only the removed user's clients drop the server, and they learn why.
  EXPECT_EQ(sent[1].event, "server:deleted");
  EXPECT_EQ(sent[1].payload, (json{{"serverId", server_}, {"reason", "kicked"}}));
  EXPECT_EQ(users_of(sent[1]), (std::set<std::int64_t>{member_}));
  EXPECT_FALSE(in_server(member_));
  EXPECT_EQ(refusal(members_.list(member_, {{"serverId", server_}})).error, "Server not found.");

  answer(invites_.join(member_, json(code)));
  EXPECT_TRUE(in_server(member_));
}

TEST_F(MembersTest, ABanRemovesTheMemberAndKeepsThemOut) {
  const auto code = answer(invites_.create(owner_, {{"serverId", server_}})).at("code").get<std::string>();
  const auto sent =
      pushes(members_.ban(moderator_, {{"serverId", server_}, {"targetUserId", member_}, {"reason", "  spam "}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "server:member-left");
  EXPECT_EQ(sent[1].event, "server:deleted");
  EXPECT_EQ(sent[1].payload, (json{{"serverId", server_}, {"reason", "banned"}}));
  EXPECT_FALSE(in_server(member_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_bans WHERE server_id = ? AND user_id = ? AND reason = 'spam' "
                  "AND banned_by = ?",
                  {server_, member_, moderator_}),
            1);
  EXPECT_EQ(refusal(invites_.join(member_, json(code))).error, "You are banned from this server.");
  EXPECT_FALSE(in_server(member_));

  // Lifted, the ban lets them back in by the same invite; there is nothing left to lift then.
  const json unban{{"serverId", server_}, {"targetUserId", member_}};
  EXPECT_TRUE(members_.unban(moderator_, unban));
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_bans", {}), 0);
  EXPECT_TRUE(invites_.join(member_, json(code)));
  EXPECT_TRUE(in_server(member_));
  EXPECT_EQ(refusal(members_.unban(moderator_, unban)).error, "This user isn't banned.");
}

}  // namespace
}  // namespace kavro::chat
