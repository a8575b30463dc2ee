/*
 * Exercises the role endpoints (list, create, update, reorder, remove and member assignment) on
 * the AdminFixture server, whose roles rank Admins, Moderators and Helpers above the default
 * @everyone role. Each call returns an Outcome that tests treat as true on success and read
 * through answer, refusal, pushes and only_push, so both stored state and the events pushed to
 * members are checked. Refusal tests compare roles_table before and after to show a rejected call
 * writes nothing. The helpers below always fill serverId from the fixture's server, so tests pass
 * only what varies.
 */
#include "chat/administration/roles.h"

#include <string>
#include <vector>

#include "admin_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class RolesTest : public AdminFixture {
 protected:
  // Lists as the given caller, so the caller's permission checks apply; at("roles") throws if the
  // reply lacks that key, failing the test instead of yielding an empty list.
  json roles_of(std::int64_t caller) { return answer(roles_.list(caller, {{"serverId", server_}})).at("roles"); }
  // Names keep the list's own order, which the first test pins as highest position first with
  // @everyone last.
  std::vector<std::string> names_in_order(std::int64_t caller) {
    std::vector<std::string> names;
    for (const auto& role : roles_of(caller)) names.push_back(role.at("name").get<std::string>());
    return names;
  }
  // Always lists as the owner so no visibility rule hides a row; returns a null json when no role
  // has that id, so a following .at() throws and fails the test rather than comparing against a
  // default.
  json role_row(std::int64_t id) {
    for (const auto& r : roles_of(owner_)) {
      if (r.at("id") == id) return r;
    }
    return json();
  }
  // The ids are written after the caller's patch, so they override any serverId or roleId in it;
  // an empty patch still carries both ids, which the "nothing to change" case relies on.
  Outcome update(std::int64_t caller, std::int64_t role_id, json patch) {
    patch["serverId"] = server_;
    patch["roleId"] = role_id;
    return roles_.update(caller, patch);
  }
  // One payload serves both directions: add picks add_to_member, otherwise remove_from_member.
  Outcome hold(std::int64_t caller, std::int64_t user, std::int64_t role_id, bool add) {
    const json payload{{"serverId", server_}, {"targetUserId", user}, {"roleId", role_id}};
    return add ? roles_.add_to_member(caller, payload) : roles_.remove_from_member(caller, payload);
  }
};

TEST_F(RolesTest, RolesListHighestFirstWithTheDefaultRoleLastAndOnlyForMembers) {
  EXPECT_EQ(names_in_order(member_), (std::vector<std::string>{"Admins", "Moderators", "Helpers", "@everyone"}));
  const auto everyone = roles_of(member_).back();
  EXPECT_TRUE(everyone.at("is_everyone").get<bool>());
  EXPECT_EQ(everyone.at("position"), 0);
  EXPECT_EQ(everyone.at("permissions"), std::to_string(permission::everyone_default));
  const auto helpers = role_row(helper_role_);
  EXPECT_EQ(helpers.at("position"), 1);
  EXPECT_EQ(helpers.at("color"), "#99aab5");
  EXPECT_FALSE(helpers.at("hoist").get<bool>());
  EXPECT_EQ(helpers.at("permissions"), std::to_string(permission::manage_messages));
  // The outsider is refused for the fixture's server, for an id with no server, and for a payload
  // that is a JSON string rather than an object.
  for (const auto& payload : {json{{"serverId", server_}}, json{{"serverId", 999}}, json("x")}) {
    EXPECT_FALSE(roles_.list(outsider_, payload));
  }
}

TEST_F(RolesTest, ANewRoleStartsAtTheBottomAndEveryChangeIsPushedToTheMembers) {
  // Name and color are given untidy on purpose: the reply shows the surrounding spaces trimmed and
  // the hex color lowercased.
  const auto created = roles_.create(owner_, {{"serverId", server_}, {"name", "  Artists "}, {"color", "#FF6B2B"}});
  const auto role = answer(created).at("role");
  EXPECT_EQ(role.at("name"), "Artists");
  EXPECT_EQ(role.at("color"), "#ff6b2b");
  // Position 1 sits directly above @everyone at 0, so Helpers moves from 1 to 2, which is why a
  // reorder push follows the creation push.
  EXPECT_EQ(role.at("position"), 1);
  EXPECT_EQ(role.at("permissions"), "0");
  const auto sent = pushes(created);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "server:role:created");
  EXPECT_EQ(sent[0].payload, (json{{"serverId", server_}, {"role", role}}));
  // outsider_ is no member and so is absent from the recipients.
  EXPECT_EQ(users_of(sent[0]), (std::set<std::int64_t>{owner_, admin_, moderator_, member_}));
  EXPECT_EQ(sent[1].event, "server:roles:reordered") << "the others moved up one";
  EXPECT_EQ(role_row(helper_role_).at("position"), 2);
  const auto id = role.at("id").get<std::int64_t>();

  const auto renamed = update(owner_, id, {{"name", "Painters"}, {"hoist", true}, {"color", "#00aa00"}});
  const auto changed = answer(renamed).at("role");
  EXPECT_EQ(changed.at("name"), "Painters");
  EXPECT_TRUE(changed.at("hoist").get<bool>());
  EXPECT_EQ(changed.at("color"), "#00aa00");
  EXPECT_EQ(only_push(renamed).event, "server:role:updated");
  EXPECT_EQ(only_push(renamed).payload.at("role"), changed);

  // Lowest first: the new role goes to the top.
  const json order = json::array({helper_role_, moderator_role_, admin_role_, id});
  const auto moved = roles_.reorder(owner_, {{"serverId", server_}, {"roleIds", order}});
  EXPECT_EQ(only_push(moved).event, "server:roles:reordered");
  EXPECT_EQ(names_in_order(owner_),
            (std::vector<std::string>{"Painters", "Admins", "Moderators", "Helpers", "@everyone"}));

  const auto deleted = roles_.remove(owner_, {{"serverId", server_}, {"roleId", admin_role_}});
  const auto gone = pushes(deleted);
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(gone[0].event, "server:role:deleted");
  EXPECT_EQ(gone[0].payload, (json{{"serverId", server_}, {"roleId", admin_role_}}));
  // Before the delete the order from the bottom was Helpers 1, Moderators 2, Admins 3, Painters 4;
  // removing Admins drops Painters from 4 to 3.
  EXPECT_EQ(role_row(id).at("position"), 3) << "the roles above close the gap";
  // Deleting a role also deletes its membership rows, so no member keeps it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_member_roles WHERE role_id = ?", {admin_role_}), 0);
  EXPECT_FALSE(rights_in(admin_).administrator) << "the role went from its holder";
}

// Masks are compared as decimal text rather than as numbers, so values wider than 64 bits and
// negative ones come back exactly as written.
TEST_F(RolesTest, MasksKeepEveryBitAsWrittenAndOnlyTheDefinedOnesGrant) {
  const std::string wide = "1267650600228229401496703207424";  // 2^100 + the view bit
  answer(update(owner_, helper_role_, {{"permissions", wide}}));
  EXPECT_EQ(role_row(helper_role_).at("permissions"), wide);
  // "-1" less Manage Server still holds the administrator bit; "-4" holds neither.
  answer(update(owner_, everyone_role(), {{"permissions", "-3"}}));
  EXPECT_EQ(role_row(everyone_role()).at("permissions"), "-3");
  EXPECT_TRUE(rights_in(member_).administrator);
  answer(update(owner_, everyone_role(), {{"permissions", "-4"}}));
  EXPECT_FALSE(rights_in(member_).administrator);
  // The stored text keeps bits beyond permission::all, but the effective mask holds only defined
  // bits, here all of them less Manage Server and administrator.
  EXPECT_EQ(rights_in(member_).mask, permission::all & ~permission::manage_server & ~permission::administrator);
  // A JSON number is accepted as a mask as well as a string.
  answer(update(owner_, everyone_role(), {{"permissions", 2048}}));
  EXPECT_EQ(role_row(everyone_role()).at("permissions"), "2048") << "an integer is kept as its text";
}

TEST_F(RolesTest, RefusedChangesStoreNothing) {
  // Taken before any case runs; every call below executes while the array is built, in listed
  // order, so the final comparison covers all of them at once.
  const auto before = roles_table();
  const auto everyone = everyone_role();
  // Each case fails for one reason; a reorder, for example, must name every non-default role
  // exactly once and never @everyone, so leaving one out, naming one twice or naming @everyone are
  // each refused.
  const struct {
    const char* name;
    Outcome outcome;
  } cases[] = {
      {"no name", roles_.create(owner_, {{"serverId", server_}, {"name", "  "}})},
      {"a name too long", roles_.create(owner_, {{"serverId", server_}, {"name", std::string(101, 'r')}})},
      {"a color that is no color", roles_.create(owner_, {{"serverId", server_}, {"name", "x"}, {"color", "red"}})},
      {"a short color", roles_.create(owner_, {{"serverId", server_}, {"name", "x"}, {"color", "#fff"}})},
      {"an unreadable mask", update(owner_, helper_role_, {{"permissions", "all"}})},
      {"a fractional mask", update(owner_, helper_role_, {{"permissions", 1.5}})},
      {"nothing to change", update(owner_, helper_role_, json::object())},
      {"a hoist that is no switch", update(owner_, helper_role_, {{"hoist", "yes"}})},
      {"renaming the default role", update(owner_, everyone, {{"name", "all"}})},
      {"an unknown role", update(owner_, 9999, {{"name", "x"}})},
      {"deleting the default role", roles_.remove(owner_, {{"serverId", server_}, {"roleId", everyone}})},
      {"a reorder that leaves a role out",
       roles_.reorder(owner_, {{"serverId", server_}, {"roleIds", json::array({helper_role_, moderator_role_})}})},
      {"a reorder naming one twice",
       roles_.reorder(owner_,
                      {{"serverId", server_}, {"roleIds", json::array({helper_role_, helper_role_, admin_role_})}})},
      {"a reorder naming the default role",
       roles_.reorder(owner_,
                      {{"serverId", server_}, {"roleIds", json::array({helper_role_, moderator_role_, everyone})}})},
      {"the default role to a member", hold(owner_, member_, everyone, true)},
      {"a role to a non-member", hold(owner_, outsider_, helper_role_, true)},
      {"a plain member", roles_.create(member_, {{"serverId", server_}, {"name", "mine"}})},
      {"an outsider", roles_.create(outsider_, {{"serverId", server_}, {"name", "mine"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.outcome);
  }
  // None of the refused calls may have changed the roles table.
  EXPECT_EQ(roles_table(), before);

  // A role of another server is not one of this server's.
  const auto other = create_server(outsider_, "Other");
  // Created after the comparison above so it cannot disturb it; outsider_ owns this second server.
  const auto foreign = answer(roles_.create(outsider_, {{"serverId", other}, {"name", "theirs"}})).at("role").at("id");
  // A role of another server is reported as not found rather than as forbidden, for update and
  // assignment alike.
  EXPECT_EQ(refusal(update(owner_, foreign.get<std::int64_t>(), {{"name", "mine"}})).error, "Role not found.");
  EXPECT_EQ(refusal(hold(owner_, member_, foreign.get<std::int64_t>(), true)).error, "Role not found.");
}

// The moderator ranks below the administrators and above the helpers, and holds Manage Roles
// and Kick Members.
TEST_F(RolesTest, ManagingRolesKeepsToTheHierarchyAndToTheBitsOneHolds) {
  const auto before = roles_table();
  // The moderator's highest role is Moderators, so touching it or Admins is refused; Helpers lies
  // below, but its mask holds Manage Messages, which the moderator lacks, so changing that mask
  // either way or handing Helpers out is refused too; admin_ and owner_ rank above whoever acts on
  // them.
  const struct {
    const char* name;
    Outcome outcome;
    const char* error;
  } refused[] = {
      {"their own role", update(moderator_, moderator_role_, {{"name", "Bosses"}}),
       "You can only manage roles below your highest role."},
      {"a role above theirs", update(moderator_, admin_role_, {{"name", "x"}}),
       "You can only manage roles below your highest role."},
      {"a bit they lack, on a role below", update(moderator_, helper_role_, {{"permissions", "2"}}),
       "You can't grant or withdraw permissions you don't have."},
      {"withdrawing a bit they lack", update(moderator_, helper_role_, {{"permissions", "0"}}),
       "You can't grant or withdraw permissions you don't have."},
      {"administrator on the default role", update(moderator_, everyone_role(), {{"permissions", "-1"}}),
       "You can't grant or withdraw permissions you don't have."},
      {"a role above theirs to a member", hold(moderator_, member_, admin_role_, true),
       "You can only manage roles below your highest role."},
      {"a role with bits they lack", hold(moderator_, member_, helper_role_, true),
       "You can't hand out permissions you don't have."},
      {"a role of the administrator", hold(moderator_, admin_, helper_role_, false),
       "You can only change the roles of members ranked below you."},
      {"a role of the owner", hold(admin_, owner_, helper_role_, true),
       "You can only change the roles of members ranked below you."},
      {"moving a role above theirs",
       roles_.reorder(moderator_,
                      {{"serverId", server_}, {"roleIds", json::array({helper_role_, admin_role_, moderator_role_})}}),
       "You can only move roles below your highest role."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Each refusal is matched on its exact message, which tells the hierarchy checks apart from
    // the permission checks.
    EXPECT_EQ(refusal(c.outcome).error, c.error);
  }
  EXPECT_EQ(roles_table(), before);

  // Below them, with bits they hold, they may.
  const auto kickers = make_role("Kickers", permission::kick_members);
  EXPECT_TRUE(update(moderator_, kickers, {{"name", "Bouncers"}, {"permissions", "0"}}));
  EXPECT_TRUE(update(moderator_, kickers, {{"permissions", std::to_string(permission::kick_members)}}));
  EXPECT_TRUE(hold(moderator_, member_, kickers, true));
  EXPECT_TRUE(rights_in(member_).has(permission::kick_members));
  EXPECT_TRUE(hold(moderator_, member_, kickers, false));
  // Moderators and Admins keep their relative places at the top, so only roles below the moderator
  // are rearranged.
  EXPECT_TRUE(roles_.reorder(
      moderator_,
      {{"serverId", server_}, {"roleIds", json::array({helper_role_, kickers, moderator_role_, admin_role_})}}));
  // An administrator keeps to the hierarchy as well, and the owner to none.
  EXPECT_FALSE(update(admin_, admin_role_, {{"name", "Chiefs"}}));
  EXPECT_TRUE(update(owner_, admin_role_, {{"name", "Chiefs"}}));
  EXPECT_TRUE(hold(owner_, owner_, helper_role_, true)) << "the owner may hold roles too";
}

TEST_F(RolesTest, HoldingARoleBringsChannelsIntoAndOutOfViewAtOnce) {
  const auto channel = text_channel();
  const auto hidden = make_role("Hidden", 0);
  // The override applies to Hidden alone with the view bit in its second mask; the pushes below
  // show that holding Hidden takes the channel out of member_'s view.
  answer(set_override(owner_, channel, "role", hidden, "0", std::to_string(permission::view_channel)));

  const auto given = hold(owner_, member_, hidden, true);
  const auto sent = pushes(given);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "server:member:role:added");
  EXPECT_EQ(sent[0].payload, (json{{"serverId", server_}, {"userId", member_}, {"roleId", hidden}}));
  // The role change goes to all four members, while the channel:deleted that follows goes only to
  // member_, whose view changed.
  EXPECT_EQ(users_of(sent[0]), (std::set<std::int64_t>{owner_, admin_, moderator_, member_}));
  EXPECT_EQ(sent[1].event, "channel:deleted");
  EXPECT_EQ(sent[1].payload, (json{{"serverId", server_}, {"channelId", channel}}));
  EXPECT_EQ(users_of(sent[1]), (std::set<std::int64_t>{member_}));
  // Adding a role already held sends no event at all.
  EXPECT_TRUE(pushes(hold(owner_, member_, hidden, true)).empty()) << "held already: nothing changes";

  const auto taken = pushes(hold(owner_, member_, hidden, false));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].event, "server:member:role:removed");
  // Taking the role back restores view, so member_ receives the whole channel object again.
  EXPECT_EQ(taken[1].event, "channel:created");
  EXPECT_EQ(taken[1].payload.at("channel").at("id"), channel);
  EXPECT_EQ(users_of(taken[1]), (std::set<std::int64_t>{member_}));

  // A change of the default role's mask reaches everyone it concerns.
  const auto narrowed =
      pushes(update(owner_, everyone_role(), {{"permissions", std::to_string(permission::send_messages)}}));
  // With @everyone narrowed to Send Messages, moderator_ and member_ lose view; owner_ and admin_
  // are not among the recipients.
  ASSERT_EQ(narrowed.size(), 3u) << "the update, and both channels out of view";
  EXPECT_EQ(narrowed[1].event, "channel:deleted");
  EXPECT_EQ(users_of(narrowed[1]), (std::set<std::int64_t>{moderator_, member_}));
}

}  // namespace
}  // namespace kavro::chat
