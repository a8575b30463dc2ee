#include <functional>
#include <string>
#include <vector>

#include "chat/conversations/conversation.h"
#include "chat/conversations/conversation_list.h"
#include "chat/groups/groups.h"
#include "chat/media/media_access.h"
#include "chat/messages/messages.h"
#include "support/group_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::ids_of;

class GroupMessagesTest : public GroupFixture {
 protected:
  std::int64_t create(std::vector<std::int64_t> members) {
    return answer(groups_.create(alice_, {{"name", "Trip"}, {"memberIds", members}})).at("groupId").get<std::int64_t>();
  }
  std::int64_t send(std::int64_t from, std::int64_t group, const std::string& text, json reply_to = nullptr) {
    clock_.advance(1000);  // past the send window
    return answer(
               messages_.send(from, ChatKind::group, {{"groupId", group}, {"content", text}, {"replyToId", reply_to}}))
        .at("message")
        .at("id")
        .get<std::int64_t>();
  }

  Groups groups_{db_.db(), [](std::int64_t) { return false; }, clock_.clock()};
  Messages messages_{db_.db(), clock_.clock(), SendLimit{3, 1000}};
  ConversationList list_{db_.db()};
  std::int64_t group_ = create({bob_, carol_});
};

TEST_F(GroupMessagesTest, OutsidersCannotReadSendEditDeleteOrReact) {
  const auto mine = send(bob_, group_, "hello");
  const auto other_group = create({dave_});
  struct Case {
    const char* name;
    std::function<Outcome(std::int64_t)> run;
  };
  const Case cases[] = {
      {"history",
       [&](std::int64_t u) {
         return messages_.history(u, ChatKind::group, {{"groupId", group_}});
       }},
      {"send",
       [&](std::int64_t u) {
         return messages_.send(u, ChatKind::group, {{"groupId", group_}, {"content", "x"}});
       }},
      {"edit",
       [&](std::int64_t u) {
         return messages_.edit(u, MessageFamily::chats, {{"messageId", mine}, {"content", "x"}});
       }},
      {"delete",
       [&](std::int64_t u) {
         return messages_.remove(u, MessageFamily::chats, {{"messageId", mine}});
       }},
      {"react",
       [&](std::int64_t u) {
         return messages_.react(u, MessageFamily::chats, {{"messageId", mine}, {"reaction", "👍"}}, true);
       }},
  };
  answer(groups_.kick(alice_, {{"groupId", group_}, {"userId", carol_}}));
  // eve never was a member, dave is in another group, carol was kicked.
  for (const auto outsider : {eve_, dave_, carol_}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(outsider));
      EXPECT_FALSE(refusal(c.run(outsider)).error.empty());
    }
  }
  // Replies stay inside the group.
  const auto elsewhere = send(dave_, other_group, "there");
  EXPECT_FALSE(
      refusal(messages_.send(bob_, ChatKind::group, {{"groupId", group_}, {"content", "x"}, {"replyToId", elsewhere}}))
          .error.empty());
  const auto history = answer(messages_.history(bob_, ChatKind::group, {{"groupId", group_}})).at("messages");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("content"), "hello");
  EXPECT_TRUE(history[0].at("reactions").is_null());
}

TEST_F(GroupMessagesTest, SendReachesEveryMemberButTheSendingSocket) {
  const auto first = send(alice_, group_, "first");
  clock_.advance(1000);
  const auto outcome =
      messages_.send(bob_, ChatKind::group, {{"groupId", group_}, {"content", " hi "}, {"replyToId", first}});
  const auto message = answer(outcome).at("message");
  EXPECT_EQ(message.at("content"), "hi");
  EXPECT_EQ(message.at("sender_id"), bob_);
  EXPECT_EQ(message.at("reply_to_id"), first);
  const auto sent = pushes(outcome);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "group:message:received");
  // bob is in the audience for his other devices; his sending socket is left out.
  EXPECT_EQ(users_of(sent[0]), (std::set<std::int64_t>{alice_, bob_, carol_}));
  EXPECT_TRUE(sent[0].except_caller);
  EXPECT_EQ(sent[0].payload, (json{{"groupId", group_}, {"senderId", bob_}, {"message", message}}));
  // The group row moves with its last message.
  const auto row = answer(list_.list(carol_)).at("conversations").at(0);
  EXPECT_EQ(row.at("last_message_at"), message.at("created_at"));
}

TEST_F(GroupMessagesTest, SendsAreRateLimitedAndAttachmentsMustBeOwn) {
  clock_.advance(5000);
  for (int i = 0; i < 3; ++i) answer(messages_.send(bob_, ChatKind::group, {{"groupId", group_}, {"content", "spam"}}));
  const auto limited = refusal(messages_.send(bob_, ChatKind::group, {{"groupId", group_}, {"content", "spam"}}));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_GT(limited.retry_after_ms.value_or(0), 0);
  clock_.advance(1000);

  const auto others = add_media(alice_);
  EXPECT_FALSE(refusal(messages_.send(bob_, ChatKind::group,
                                      {{"groupId", group_}, {"content", "\xE2\x80\x8B"}, {"mediaIds", {others}}}))
                   .error.empty());
  const auto own = add_media(bob_);
  const auto message = answer(messages_.send(bob_, ChatKind::group,
                                             {{"groupId", group_}, {"content", "\xE2\x80\x8B"}, {"mediaIds", {own}}}))
                           .at("message");
  EXPECT_EQ(message.at("has_media"), true);
  ASSERT_EQ(message.at("media").size(), 1u);
}

TEST_F(GroupMessagesTest, HistoryPagesTheGroupOnlyAndDirectHistoryStillWorks) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(send(i % 2 ? bob_ : alice_, group_, "m" + std::to_string(i)));
  const auto dm =
      answer(messages_.send(alice_, ChatKind::direct, {{"recipientId", bob_}, {"content", "direct"}})).at("message");

  const auto newest = answer(messages_.history(carol_, ChatKind::group, {{"groupId", group_}, {"limit", 2}}));
  EXPECT_EQ(ids_of(newest.at("messages")), (std::vector<std::int64_t>{ids[3], ids[4]}));
  EXPECT_EQ(newest.at("hasMore"), true);
  const auto older =
      answer(messages_.history(carol_, ChatKind::group, {{"groupId", group_}, {"limit", 3}, {"before", ids[3]}}));
  EXPECT_EQ(ids_of(older.at("messages")), (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(older.at("hasMore"), false);
  EXPECT_FALSE(refusal(messages_.history(carol_, ChatKind::group, {{"groupId", "1"}})).error.empty());

  const auto direct = answer(messages_.history(bob_, ChatKind::direct, {{"recipientId", alice_}})).at("messages");
  EXPECT_EQ(ids_of(direct), std::vector<std::int64_t>{dm.at("id").get<std::int64_t>()});
}

TEST_F(GroupMessagesTest, OnlyTheAuthorEditsOrDeletesAndEveryMemberHears) {
  const auto id = send(bob_, group_, "draft");
  EXPECT_FALSE(refusal(messages_.edit(alice_, MessageFamily::chats, {{"messageId", id}, {"content", "mine now"}}))
                   .error.empty());
  EXPECT_FALSE(refusal(messages_.remove(alice_, MessageFamily::chats, {{"messageId", id}})).error.empty());

  const auto edited = pushes(messages_.edit(bob_, MessageFamily::chats, {{"messageId", id}, {"content", " final "}}));
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0].event, "message:edited");
  EXPECT_EQ(users_of(edited[0]), (std::set<std::int64_t>{alice_, bob_, carol_}));
  EXPECT_FALSE(edited[0].except_caller);
  EXPECT_EQ(edited[0].payload.at("content"), "final");
  EXPECT_TRUE(edited[0].payload.at("edited_at").is_string());

  const auto reacted =
      pushes(messages_.react(carol_, MessageFamily::chats, {{"messageId", id}, {"reaction", "🎉"}}, true));
  EXPECT_EQ(reacted[0].event, "message:reaction:updated");
  EXPECT_EQ(reacted[0].payload.at("reactions"), (json{{"🎉", {carol_}}}));
  EXPECT_EQ(users_of(reacted[0]), (std::set<std::int64_t>{alice_, bob_, carol_}));
  const auto taken_back =
      pushes(messages_.react(carol_, MessageFamily::chats, {{"messageId", id}, {"reaction", "🎉"}}, false));
  EXPECT_EQ(taken_back[0].payload.at("reactions"), json::object());

  const auto deleted = pushes(messages_.remove(bob_, MessageFamily::chats, {{"messageId", id}}));
  EXPECT_EQ(deleted[0].event, "message:deleted");
  EXPECT_EQ(users_of(deleted[0]), (std::set<std::int64_t>{alice_, bob_, carol_}));
  EXPECT_TRUE(answer(messages_.history(bob_, ChatKind::group, {{"groupId", group_}})).at("messages").empty());
}

TEST_F(GroupMessagesTest, OnlyMembersReadTheMessagesAndTheirFiles) {
  const auto file = add_media(bob_);
  const auto id =
      answer(messages_.send(bob_, ChatKind::group, {{"groupId", group_}, {"content", "see"}, {"mediaIds", {file}}}))
          .at("message")
          .at("id")
          .get<std::int64_t>();
  answer(groups_.kick(alice_, {{"groupId", group_}, {"userId", carol_}}));
  db_.db().read([&](store::Reader& r) {
    EXPECT_TRUE(can_read_message(r, alice_, id));
    EXPECT_TRUE(can_read_media(r, alice_, file));
    for (const auto outsider : {carol_, eve_}) {
      EXPECT_FALSE(can_read_message(r, outsider, id));
      EXPECT_FALSE(can_read_media(r, outsider, file));
    }
  });
  // An icon is a public picture once set.
  const auto icon = add_media(alice_);
  answer(groups_.update_icon(alice_, {{"groupId", group_}, {"mediaId", icon}}));
  db_.db().read([&](store::Reader& r) { EXPECT_TRUE(can_read_media(r, eve_, icon)); });
}

TEST_F(GroupMessagesTest, SharedRequestsStillServeDirectMessages) {
  const auto dm =
      answer(messages_.send(alice_, ChatKind::direct, {{"recipientId", bob_}, {"content", "direct"}})).at("message");
  const auto id = dm.at("id").get<std::int64_t>();
  const auto edited = pushes(messages_.edit(alice_, MessageFamily::chats, {{"messageId", id}, {"content", "changed"}}));
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(users_of(edited[0]), (std::set<std::int64_t>{alice_, bob_}));
  // A group member who is not a party finds nothing.
  EXPECT_FALSE(refusal(messages_.react(carol_, MessageFamily::chats, {{"messageId", id}, {"reaction", "👍"}}, true))
                   .error.empty());
  EXPECT_FALSE(
      refusal(messages_.edit(alice_, MessageFamily::chats, {{"messageId", 999}, {"content", "x"}})).error.empty());
  EXPECT_EQ(pushes(messages_.remove(alice_, MessageFamily::chats, {{"messageId", id}}))[0].event, "message:deleted");
}

TEST_F(GroupMessagesTest, ConversationListPutsGroupsAmongDirectChatsByActivity) {
  const auto quiet = create({bob_});  // newer than group_, no messages
  clock_.advance(1000);
  answer(messages_.send(alice_, ChatKind::direct, {{"recipientId", dave_}, {"content", "dm"}}));
  send(bob_, group_, "latest");
  std::vector<std::pair<std::string, std::int64_t>> order;
  const auto listed = answer(list_.list(alice_));
  for (const auto& row : listed.at("conversations")) {
    order.emplace_back(row.at("type"), row.at("id"));
  }
  EXPECT_EQ(order,
            (std::vector<std::pair<std::string, std::int64_t>>{{"group", group_}, {"dm", dave_}, {"group", quiet}}));
}

// Every reaction change pushes the message's whole set to every member, so the set is bounded and
// changes are limited per user.
TEST_F(GroupMessagesTest, ReactionsAreCappedPerMessageAndPerUserAndRateLimited) {
  const auto message = send(bob_, group_, "react to me");
  const auto react = [&](std::int64_t user, const std::string& reaction, bool add = true) {
    return messages_.react(user, MessageFamily::chats, {{"messageId", message}, {"reaction", reaction}}, add);
  };
  for (int i = 0; i < 10; ++i) answer(react(alice_, "a" + std::to_string(i)));
  EXPECT_EQ(refusal(react(alice_, "a10")).error, "You can add at most 10 reactions to one message.");
  for (int i = 0; i < 10; ++i) answer(react(bob_, "b" + std::to_string(i)));
  // Twenty kinds: carol may join one of them but bring no new one.
  EXPECT_EQ(refusal(react(carol_, "c0")).error, "This message has as many kinds of reaction as it can hold.");
  answer(react(carol_, "a0"));
  answer(react(alice_, "a0"));  // one she has already: no change, no refusal
  // Once a kind goes, there is room for another.
  answer(react(bob_, "b9", false));
  answer(react(carol_, "c0"));
  const auto stored = answer(messages_.history(alice_, ChatKind::group, {{"groupId", group_}})).at("messages")[0];
  EXPECT_EQ(stored.at("reactions").size(), 20u);

  // Alice made 11 changes so far; the limit is 30 in ten seconds.
  for (int i = 0; i < 19; ++i) answer(react(alice_, "a9", i % 2 == 1));
  const auto limited = refusal(react(alice_, "a6", false));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_EQ(limited.retry_after_ms, 10'000);
  answer(react(carol_, "a7"));  // others are not held back
  clock_.advance(10'000);
  answer(react(alice_, "a6", false));
}

}  // namespace
}  // namespace kavro::chat
