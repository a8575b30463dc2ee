#include <string>
#include <vector>

#include "chat/groups/groups.h"
#include "chat/messages/call_logs.h"
#include "chat/messages/messages.h"
#include "support/group_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class CallLogsTest : public GroupFixture {
 protected:
  static json started(std::int64_t group) {
    return {{"kind", "group"}, {"groupId", group}, {"status", "started"}, {"duration", 0}};
  }

  Groups groups_{db_.db(), [](std::int64_t) { return false; }, clock_.clock()};
  CallLogGrants grants_;
  CallLogs logs_{db_.db(), grants_, clock_.clock()};
  Messages messages_{db_.db(), clock_.clock()};
  std::int64_t group_ = answer(groups_.create(alice_, {{"name", "Trip"}, {"memberIds", {bob_, carol_}}}))
                            .at("groupId")
                            .get<std::int64_t>();
};

TEST_F(CallLogsTest, TheStarterLogsTheStartOnceAndTheMembersHearIt) {
  grants_.grant_group_start(group_, bob_);
  const auto outcome = logs_.log(bob_, started(group_));
  const json message = answer(outcome).at("message");
  EXPECT_EQ(message.at("call_meta"), (json{{"status", "started"}, {"duration", 0}}));
  EXPECT_EQ(message.at("sender_id"), bob_);
  const auto push = testing::only_push(outcome);
  EXPECT_EQ(push.event, "group:message:received");
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{alice_, bob_, carol_}));
  EXPECT_TRUE(push.except_caller);
  EXPECT_EQ(push.payload.at("message"), message);

  const auto history = answer(messages_.history(carol_, ChatKind::group, {{"groupId", group_}}));
  ASSERT_EQ(history.at("messages").size(), 1u);
  EXPECT_EQ(history.at("messages")[0].at("call_meta"), message.at("call_meta")) << "history reads it back";

  EXPECT_EQ(refusal(logs_.log(bob_, started(group_))).error, "There is no call of yours to log.")
      << "a start is logged once";
}

TEST_F(CallLogsTest, NothingButAGrantedStartIsStored) {
  grants_.grant_group_start(group_, bob_);
  const auto other_group =
      answer(groups_.create(alice_, {{"name", "Other"}, {"memberIds", {dave_}}})).at("groupId").get<std::int64_t>();
  struct Case {
    const char* why;
    std::int64_t caller;
    json payload;
  };
  const std::vector<Case> refused = {
      {"another member than the starter", alice_, started(group_)},
      {"an outsider", eve_, started(group_)},
      {"a group without a call", dave_, started(other_group)},
      {"an ended call", bob_, {{"kind", "group"}, {"groupId", group_}, {"status", "ended"}, {"duration", 30}}},
      {"a start with a duration",
       bob_,
       {{"kind", "group"}, {"groupId", group_}, {"status", "started"}, {"duration", 5}}},
      {"a one-to-one call", bob_, {{"kind", "dm"}, {"peerId", alice_}, {"status", "missed"}, {"duration", 0}}},
      {"no group", bob_, {{"kind", "group"}, {"status", "started"}, {"duration", 0}}},
      {"a text id",
       bob_,
       {{"kind", "group"}, {"groupId", std::to_string(group_)}, {"status", "started"}, {"duration", 0}}},
      {"no object", bob_, json::array({started(group_)})},
  };
  for (const auto& c : refused) EXPECT_FALSE(logs_.log(c.caller, c.payload)) << c.why;
  EXPECT_EQ(answer(messages_.history(alice_, ChatKind::group, {{"groupId", group_}})).at("messages"), json::array())
      << "nothing refused was stored";
  EXPECT_TRUE(logs_.log(bob_, started(group_))) << "the grant survived the refusals";

  grants_.grant_group_start(group_, carol_);
  grants_.drop_group(group_);
  EXPECT_FALSE(logs_.log(carol_, started(group_))) << "the call ended before its start was logged";
}

}  // namespace
}  // namespace kavro::chat
