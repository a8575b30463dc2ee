#include <functional>
#include <string>
#include <vector>

#include "chat/conversations/conversation_list.h"
#include "chat/groups/groups.h"
#include "chat/messages/messages.h"
#include "support/group_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class GroupsTest : public GroupFixture {
 protected:
  std::int64_t create(std::vector<std::int64_t> members, const std::string& name = "Trip") {
    return answer(groups_.create(alice_, {{"name", name}, {"memberIds", members}})).at("groupId").get<std::int64_t>();
  }
  // The group ids in the user's conversation list.
  std::vector<std::int64_t> listed_groups(std::int64_t user) {
    std::vector<std::int64_t> ids;
    const auto listed = answer(list_.list(user));
    for (const auto& row : listed.at("conversations")) {
      if (row.at("type") == "group") ids.push_back(row.at("id").get<std::int64_t>());
    }
    return ids;
  }

  Groups groups_{db_.db(), [this](std::int64_t user) { return online_.contains(user); }, clock_.clock()};
  Messages messages_{db_.db(), clock_.clock()};
  ConversationList list_{db_.db()};
};

TEST_F(GroupsTest, CreateRefusesBadNamesAndMembers) {
  const auto with = [this](json changes) {
    json payload = {{"name", "Trip"}, {"memberIds", {bob_}}};
    payload.merge_patch(changes);
    return payload;
  };
  const std::pair<const char*, json> cases[] = {
      {"not an object", json(5)},
      {"name missing", {{"memberIds", {bob_}}}},
      {"name blank", with({{"name", "   "}})},
      {"name 51 units", with({{"name", std::string(51, 'n')}})},
      {"name a number", with({{"name", 7}})},
      {"name with NUL", with({{"name", std::string("Tr\0ip", 5)}})},
      {"name over two lines", with({{"name", "Tr\nip"}})},
      {"name with a C1 control", with({{"name", "Tr\xC2\x85ip"}})},
      {"members missing", {{"name", "Trip"}}},
      {"members not a list", with({{"memberIds", bob_}})},
      {"member id as text", with({{"memberIds", {std::to_string(bob_)}}})},
      {"member id zero", with({{"memberIds", {0}}})},
      {"nobody picked", with({{"memberIds", json::array()}})},
      {"only the creator", with({{"memberIds", {alice_}}})},
      {"a stranger", with({{"memberIds", {bob_, eve_}}})},
      {"an unknown user", with({{"memberIds", {999}}})},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(groups_.create(alice_, payload)).error.empty());
  }
  EXPECT_TRUE(listed_groups(alice_).empty());
}

TEST_F(GroupsTest, CreateStoresTheGroupAndTellsItsMembers) {
  const std::string longest(50, 'n');
  const auto outcome = groups_.create(alice_, {{"name", "  " + longest + " "}, {"memberIds", {bob_, carol_, bob_}}});
  const auto id = answer(outcome).at("groupId").get<std::int64_t>();
  const auto sent = pushes(outcome);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "group:created");
  EXPECT_EQ(users_of(sent[0]), (std::set<std::int64_t>{alice_, bob_, carol_}));
  EXPECT_TRUE(sent[0].except_caller);
  EXPECT_EQ(sent[0].payload, (json{{"id", id}, {"name", longest}, {"creator_id", alice_}}));

  const auto row = answer(list_.list(bob_)).at("conversations").at(0);
  EXPECT_EQ(row, (json{{"type", "group"},
                       {"id", id},
                       {"name", longest},
                       {"icon_url", nullptr},
                       {"creator_id", alice_},
                       {"created_at", "2023-11-14T22:13:20.000Z"},
                       {"last_message_at", nullptr}}));
  EXPECT_TRUE(listed_groups(dave_).empty());
}

TEST_F(GroupsTest, MembersAnswerShowsStatusAsOthersSeeIt) {
  const auto id = create({dave_, carol_, bob_});
  online_ = {alice_, carol_, dave_};  // bob has no socket; carol is invisible
  const auto seen = answer(groups_.members(bob_, id));
  EXPECT_EQ(seen.at("creatorId"), alice_);
  std::vector<std::pair<std::int64_t, std::string>> statuses;
  for (const auto& m : seen.at("members")) statuses.emplace_back(m.at("id"), m.at("status"));
  // The creator first, then in the order they joined (here, by id).
  EXPECT_EQ(statuses, (std::vector<std::pair<std::int64_t, std::string>>{
                          {alice_, "online"}, {bob_, "online"}, {carol_, "offline"}, {dave_, "dnd"}}));
  EXPECT_EQ(seen.at("members").at(0).at("username"), "alice");
  EXPECT_TRUE(seen.at("members").at(0).contains("avatar_url"));
  EXPECT_EQ(answer(groups_.members(carol_, id)).at("members").at(2).at("status"), "invisible");
}

TEST_F(GroupsTest, OnlyTheCreatorManagesAndOutsidersFindNothing) {
  const auto id = create({bob_, carol_});
  const auto icon = add_media(bob_);
  struct Case {
    const char* name;
    std::function<Outcome(std::int64_t)> run;
  };
  const Case managed[] = {
      {"rename",
       [&](std::int64_t u) {
         return groups_.rename(u, {{"groupId", id}, {"name", "New"}});
       }},
      {"icon",
       [&](std::int64_t u) {
         return groups_.update_icon(u, {{"groupId", id}, {"mediaId", icon}});
       }},
      {"remove icon", [&](std::int64_t u) { return groups_.delete_icon(u, id); }},
      {"add members",
       [&](std::int64_t u) {
         return groups_.add_members(u, {{"groupId", id}, {"memberIds", {dave_}}});
       }},
      {"kick",
       [&](std::int64_t u) {
         return groups_.kick(u, {{"groupId", id}, {"userId", carol_}});
       }},
      {"delete", [&](std::int64_t u) { return groups_.remove(u, id); }},
  };
  for (const auto& c : managed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.run(bob_)).error, "Only the group creator can do that.");
    EXPECT_EQ(refusal(c.run(eve_)).error, "Group not found.");
  }
  EXPECT_EQ(refusal(groups_.members(eve_, id)).error, "Group not found.");
  EXPECT_EQ(refusal(groups_.leave(eve_, id)).error, "Group not found.");
  EXPECT_EQ(refusal(groups_.members(bob_, 999)).error, "Group not found.");
  // Nothing changed.
  const auto members = answer(groups_.members(alice_, id)).at("members");
  EXPECT_EQ(members.size(), 3u);
  EXPECT_EQ(answer(list_.list(alice_)).at("conversations").at(0).at("name"), "Trip");
}

TEST_F(GroupsTest, MemberCapCountsEveryoneButTheCreator) {
  std::vector<std::int64_t> friends;
  for (int i = 0; i < 21; ++i) {
    friends.push_back(add_user("friend" + std::to_string(i)));
    befriend(alice_, friends.back());
  }
  const std::vector<std::int64_t> twenty(friends.begin(), friends.begin() + 20);
  EXPECT_FALSE(refusal(groups_.create(alice_, {{"name", "Big"}, {"memberIds", friends}})).error.empty());
  const auto full = create(twenty);
  EXPECT_EQ(answer(groups_.members(alice_, full)).at("members").size(), 21u);
  EXPECT_FALSE(refusal(groups_.add_members(alice_, {{"groupId", full}, {"memberIds", {friends[20]}}})).error.empty());

  // Adding up to the cap works; members already in are skipped and not told again.
  const auto small = create({friends[0]});
  const std::vector<std::int64_t> more(friends.begin(), friends.begin() + 20);
  const auto outcome = groups_.add_members(alice_, {{"groupId", small}, {"memberIds", more}});
  const auto sent = pushes(outcome);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "group:created");
  EXPECT_EQ(sent[0].users.size(), 19u);
  EXPECT_EQ(users_of(sent[0]).count(friends[0]), 0u);
  EXPECT_EQ(answer(groups_.members(alice_, small)).at("members").size(), 21u);
  EXPECT_FALSE(refusal(groups_.add_members(alice_, {{"groupId", small}, {"memberIds", {eve_}}})).error.empty());
}

TEST_F(GroupsTest, RenameAndIconReachEveryMember) {
  const auto id = create({bob_});
  const auto renamed = groups_.rename(alice_, {{"groupId", id}, {"name", "  Holiday "}});
  EXPECT_EQ(answer(renamed).at("name"), "Holiday");
  ASSERT_EQ(pushes(renamed).size(), 1u);
  EXPECT_EQ(pushes(renamed)[0].event, "group:updated");
  EXPECT_EQ(pushes(renamed)[0].payload, (json{{"groupId", id}, {"name", "Holiday"}}));
  EXPECT_EQ(users_of(pushes(renamed)[0]), (std::set<std::int64_t>{alice_, bob_}));
  EXPECT_FALSE(refusal(groups_.rename(alice_, {{"groupId", id}, {"name", " "}})).error.empty());

  // Only a picture alice uploaded herself.
  const auto others = add_media(bob_);
  const auto video = add_media(alice_, "video/mp4");
  for (const auto media : {others, video, std::int64_t{999}}) {
    EXPECT_FALSE(refusal(groups_.update_icon(alice_, {{"groupId", id}, {"mediaId", media}})).error.empty());
  }
  const auto picture = add_media(alice_);
  const auto path = "/api/media/" + std::to_string(picture);
  const auto iconed = groups_.update_icon(alice_, {{"groupId", id}, {"mediaId", picture}});
  EXPECT_EQ(answer(iconed).at("iconUrl"), path);
  EXPECT_EQ(pushes(iconed)[0].payload, (json{{"groupId", id}, {"icon_url", path}}));
  EXPECT_EQ(answer(list_.list(bob_)).at("conversations").at(0).at("icon_url"), path);

  const auto cleared = groups_.delete_icon(alice_, id);
  EXPECT_EQ(pushes(cleared)[0].payload, (json{{"groupId", id}, {"icon_url", nullptr}}));
  EXPECT_TRUE(answer(list_.list(bob_)).at("conversations").at(0).at("icon_url").is_null());
}

// Both push to every member: a flood of either is held back per user, with the wait.
TEST_F(GroupsTest, CreatingAndRenamingAreLimitedPerUser) {
  const auto id = create({bob_});
  for (int i = 1; i < 10; ++i) create({bob_});
  const auto created = refusal(groups_.create(alice_, {{"name", "Eleventh"}, {"memberIds", {bob_}}}));
  EXPECT_EQ(created.code, "rate_limit");
  EXPECT_EQ(created.retry_after_ms, 600'000);
  EXPECT_EQ(listed_groups(bob_).size(), 10u);

  for (int i = 0; i < 10; ++i) answer(groups_.rename(alice_, {{"groupId", id}, {"name", "N" + std::to_string(i)}}));
  const auto renamed = refusal(groups_.rename(alice_, {{"groupId", id}, {"name", "Again"}}));
  EXPECT_EQ(renamed.code, "rate_limit");
  EXPECT_GT(renamed.retry_after_ms.value_or(0), 0);
  clock_.advance(60'000);
  EXPECT_EQ(answer(groups_.rename(alice_, {{"groupId", id}, {"name", "Again"}})).at("name"), "Again");
}

TEST_F(GroupsTest, KickAndLeaveTellTheRightPeople) {
  const auto id = create({bob_, carol_, dave_});
  EXPECT_FALSE(refusal(groups_.kick(alice_, {{"groupId", id}, {"userId", alice_}})).error.empty());
  EXPECT_FALSE(refusal(groups_.kick(alice_, {{"groupId", id}, {"userId", eve_}})).error.empty());

  const auto kicked = pushes(groups_.kick(alice_, {{"groupId", id}, {"userId", bob_}}));
  ASSERT_EQ(kicked.size(), 1u);
  EXPECT_EQ(kicked[0].event, "group:member_kicked");
  EXPECT_EQ(kicked[0].payload, (json{{"groupId", id}, {"userId", bob_}}));
  EXPECT_EQ(users_of(kicked[0]), (std::set<std::int64_t>{alice_, bob_, carol_, dave_}));
  EXPECT_EQ(refusal(groups_.members(bob_, id)).error, "Group not found.");
  EXPECT_TRUE(listed_groups(bob_).empty());

  const auto left = pushes(groups_.leave(carol_, id));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].event, "group:member_left");
  EXPECT_EQ(left[0].payload, (json{{"groupId", id}, {"userId", carol_}}));
  // Carol's other devices drop the row too; the one that left already has.
  EXPECT_EQ(users_of(left[0]), (std::set<std::int64_t>{alice_, carol_, dave_}));
  EXPECT_TRUE(left[0].except_caller);
  EXPECT_TRUE(listed_groups(carol_).empty());
  // The creator deletes rather than leaves.
  EXPECT_FALSE(refusal(groups_.leave(alice_, id)).error.empty());
  EXPECT_EQ(listed_groups(alice_), std::vector<std::int64_t>{id});
}

TEST_F(GroupsTest, DeletingTellsEachOtherMemberThatTheyAreOut) {
  const auto id = create({bob_, carol_});
  answer(messages_.send(bob_, ChatKind::group, {{"groupId", id}, {"content", "hi"}}));
  const auto sent = pushes(groups_.remove(alice_, id));
  std::set<std::int64_t> kicked;
  std::set<std::int64_t> left;
  for (const auto& push : sent) {
    ASSERT_EQ(push.users.size(), 1u);
    // Each hears about its own user, which is what makes the client drop the row.
    EXPECT_EQ(push.payload, (json{{"groupId", id}, {"userId", push.users[0]}}));
    if (push.event == "group:member_kicked") kicked.insert(push.users[0]);
    if (push.event == "group:member_left") {
      // The creator's other devices, as after a leave: no "removed" notice for an own deletion.
      EXPECT_TRUE(push.except_caller);
      left.insert(push.users[0]);
    }
  }
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(kicked, (std::set<std::int64_t>{bob_, carol_}));
  EXPECT_EQ(left, (std::set<std::int64_t>{alice_}));
  for (const auto user : {alice_, bob_, carol_}) EXPECT_TRUE(listed_groups(user).empty());
  EXPECT_EQ(db_.db().read([&](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM messages")->int64(0); }), 0);
}

}  // namespace
}  // namespace kavro::chat
