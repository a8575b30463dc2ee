#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/conversations/conversation_list.h"
#include "chat/messages/messages.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::ids_of;
using testing::refusal;

class DirectMessagesTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}).last_insert_id;
    });
  }

  std::int64_t send(std::int64_t from, std::int64_t to, const std::string& text, json reply_to = nullptr) {
    return answer(messages_.send(
                      from, ChatKind::direct,
                      {{"recipientId", to}, {"content", text}, {"replyToId", reply_to}, {"mediaIds", json::array()}}))
        .at("message")
        .at("id")
        .get<std::int64_t>();
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  Messages messages_{db_.db(), clock_.clock(), SendLimit{3, 1000}};
  ConversationList list_{db_.db()};
  std::int64_t a_ = add_user("alice");
  std::int64_t b_ = add_user("bob");
  std::int64_t c_ = add_user("carol");
};

TEST_F(DirectMessagesTest, SendRefusesBadPayloads) {
  const std::int64_t a = a_, b = b_;
  const auto with = [b](json changes) {
    json payload = {{"recipientId", b}, {"content", "hi"}, {"replyToId", nullptr}, {"mediaIds", json::array()}};
    payload.merge_patch(changes);
    return payload;
  };
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("hi")},
      {"recipient missing", {{"content", "hi"}}},
      {"recipient as text", with({{"recipientId", std::to_string(b)}})},
      {"recipient fractional", with({{"recipientId", 2.5}})},
      {"recipient zero", with({{"recipientId", 0}})},
      {"recipient negative", with({{"recipientId", -1}})},
      {"recipient is the sender", with({{"recipientId", a}})},
      {"recipient unknown", with({{"recipientId", 999}})},
      {"content missing", json{{"recipientId", b}}},
      {"content number", with({{"content", 5}})},
      {"content blank", with({{"content", " \n\t "}})},
      {"content 5001 units", with({{"content", std::string(5001, 'x')}})},
      {"content with NUL", with({{"content", std::string("hi\0there", 8)}})},
      {"content with an escape", with({{"content", "hi\x1B[2Jthere"}})},
      {"content with a C1 control", with({{"content", "hi\xC2\x85there"}})},
      {"media marker without media", with({{"content", "\xE2\x80\x8B"}})},
      {"reply id as text", with({{"replyToId", "1"}})},
      {"reply to a missing message", with({{"replyToId", 12345}})},
      {"media not a list", with({{"mediaIds", "x"}})},
      {"media of no upload", with({{"mediaIds", {1}}})},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(messages_.send(a, ChatKind::direct, payload)).error.empty());
  }
  // Nothing refused was stored.
  EXPECT_TRUE(answer(messages_.history(a, ChatKind::direct, {{"recipientId", b}})).at("messages").empty());
}

TEST_F(DirectMessagesTest, SendStoresTrimmedTextAndTheRecordTheClientReads) {
  const std::string longest(5000, 'x');
  const auto first = send(a_, b_, "  hello  ");
  const auto reply =
      answer(messages_.send(b_, ChatKind::direct, {{"recipientId", a_}, {"content", longest}, {"replyToId", first}}));
  const auto& message = reply.at("message");
  EXPECT_GT(message.at("id").get<std::int64_t>(), first);
  EXPECT_EQ(message.at("sender_id"), b_);
  EXPECT_EQ(message.at("content"), longest);
  EXPECT_EQ(message.at("reply_to_id"), first);
  EXPECT_EQ(message.at("created_at"), "2023-11-14T22:13:20.000Z");
  EXPECT_TRUE(message.at("edited_at").is_null());
  EXPECT_TRUE(message.at("reactions").is_null());
  EXPECT_EQ(message.at("media"), json::array());
  EXPECT_EQ(message.at("has_media"), false);
  EXPECT_TRUE(message.at("call_meta").is_null());

  const auto pushes =
      testing::reply(messages_.send(a_, ChatKind::direct, {{"recipientId", b_}, {"content", "x"}})).pushes;
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].event, "message:received");
  EXPECT_TRUE(pushes[0].except_caller);
  EXPECT_EQ(pushes[0].payload.at("senderId"), a_);
  EXPECT_EQ(pushes[0].payload.at("recipientId"), b_);

  const auto history = answer(messages_.history(b_, ChatKind::direct, {{"recipientId", a_}})).at("messages");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].at("content"), "hello");
}

TEST_F(DirectMessagesTest, HistoryPagesOldestFirstWithHasMore) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    clock_.advance(2000);  // past the send window
    ids.push_back(send(i % 2 ? b_ : a_, i % 2 ? a_ : b_, "m" + std::to_string(i)));
  }
  send(a_, c_, "elsewhere");
  auto page = answer(messages_.history(a_, ChatKind::direct, {{"recipientId", b_}, {"limit", 2}}));
  EXPECT_EQ(ids_of(page.at("messages")), (std::vector<std::int64_t>{ids[3], ids[4]}));
  EXPECT_EQ(page.at("hasMore"), true);
  page = answer(messages_.history(b_, ChatKind::direct, {{"recipientId", a_}, {"limit", 2}, {"before", ids[3]}}));
  EXPECT_EQ(ids_of(page.at("messages")), (std::vector<std::int64_t>{ids[1], ids[2]}));
  EXPECT_EQ(page.at("hasMore"), true);
  page = answer(messages_.history(a_, ChatKind::direct, {{"recipientId", b_}, {"limit", 2}, {"before", ids[1]}}));
  EXPECT_EQ(ids_of(page.at("messages")), (std::vector<std::int64_t>{ids[0]}));
  EXPECT_EQ(page.at("hasMore"), false);
  page = answer(messages_.history(a_, ChatKind::direct, {{"recipientId", b_}, {"limit", 5}}));
  EXPECT_EQ(page.at("hasMore"), false);

  const std::pair<const char*, json> refused[] = {
      {"limit zero", {{"recipientId", b_}, {"limit", 0}}},
      {"limit 101", {{"recipientId", b_}, {"limit", 101}}},
      {"limit text", {{"recipientId", b_}, {"limit", "10"}}},
      {"before negative", {{"recipientId", b_}, {"before", -3}}},
      {"own conversation", {{"recipientId", a_}}},
      {"no recipient", json::object()},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    refusal(messages_.history(a_, ChatKind::direct, payload));
  }
}

TEST_F(DirectMessagesTest, OnlyThePartiesReachAConversationAndOnlyTheAuthorChangesAMessage) {
  const auto message = send(a_, b_, "between us");
  // Carol's view of Alice is her own, empty conversation.
  EXPECT_TRUE(answer(messages_.history(c_, ChatKind::direct, {{"recipientId", a_}})).at("messages").empty());
  EXPECT_TRUE(answer(messages_.history(c_, ChatKind::direct, {{"recipientId", b_}})).at("messages").empty());

  const json edit = {{"messageId", message}, {"content", "changed"}};
  const json target = {{"messageId", message}};
  const json reaction = {{"messageId", message}, {"reaction", "\xF0\x9F\x91\x8D"}};
  EXPECT_EQ(refusal(messages_.edit(c_, MessageFamily::chats, edit)).error, "Message not found.");
  EXPECT_EQ(refusal(messages_.remove(c_, MessageFamily::chats, target)).error, "Message not found.");
  EXPECT_EQ(refusal(messages_.react(c_, MessageFamily::chats, reaction, true)).error, "Message not found.");
  EXPECT_EQ(refusal(messages_.react(c_, MessageFamily::chats, reaction, false)).error, "Message not found.");
  EXPECT_FALSE(refusal(messages_.edit(b_, MessageFamily::chats, edit)).error.empty());
  EXPECT_FALSE(refusal(messages_.remove(b_, MessageFamily::chats, target)).error.empty());
  // A reply must stay inside its conversation.
  refusal(messages_.send(c_, ChatKind::direct, {{"recipientId", a_}, {"content", "x"}, {"replyToId", message}}));

  // The partner may react; reactions group by emoji in the order they came.
  answer(messages_.react(b_, MessageFamily::chats, reaction, true));
  const auto added = testing::reply(messages_.react(a_, MessageFamily::chats, reaction, true));
  ASSERT_EQ(added.pushes.size(), 1u);
  EXPECT_EQ(added.pushes[0].event, "message:reaction:updated");
  EXPECT_EQ(added.pushes[0].payload.at("reactions"), (json{{"\xF0\x9F\x91\x8D", {b_, a_}}}));
  answer(messages_.react(a_, MessageFamily::chats, reaction, true));  // twice is once
  const auto removed = testing::reply(messages_.react(b_, MessageFamily::chats, reaction, false));
  EXPECT_EQ(removed.pushes[0].payload.at("reactions"), (json{{"\xF0\x9F\x91\x8D", {a_}}}));
  for (const auto& bad : {json{{"messageId", message}, {"reaction", ""}},
                          json{{"messageId", message}, {"reaction", std::string(33, 'x')}},
                          json{{"messageId", message}, {"reaction", 1}}, json{{"reaction", "x"}}}) {
    refusal(messages_.react(a_, MessageFamily::chats, bad, true));
  }

  clock_.advance(1500);
  const auto edited =
      testing::reply(messages_.edit(a_, MessageFamily::chats, {{"messageId", message}, {"content", " changed "}}));
  EXPECT_EQ(edited.pushes[0].payload,
            (json{{"messageId", message}, {"content", "changed"}, {"edited_at", "2023-11-14T22:13:21.500Z"}}));
  EXPECT_EQ(edited.pushes[0].users, (std::vector<std::int64_t>{std::min(a_, b_), std::max(a_, b_)}));
  refusal(messages_.edit(a_, MessageFamily::chats, {{"messageId", message}, {"content", "  "}}));
  auto history = answer(messages_.history(b_, ChatKind::direct, {{"recipientId", a_}})).at("messages");
  EXPECT_EQ(history.at(0).at("content"), "changed");
  EXPECT_EQ(history.at(0).at("edited_at"), "2023-11-14T22:13:21.500Z");

  answer(messages_.remove(a_, MessageFamily::chats, target));
  EXPECT_TRUE(answer(messages_.history(b_, ChatKind::direct, {{"recipientId", a_}})).at("messages").empty());
  EXPECT_EQ(refusal(messages_.remove(a_, MessageFamily::chats, target)).error, "Message not found.");
  // A deleted newest id is never handed out again.
  EXPECT_GT(send(a_, b_, "after"), message);
}

// A message may run over several lines; no other control character gets in, by a send, an edit or
// a reaction.
TEST_F(DirectMessagesTest, TextsKeepLineBreaksAndTabsButNoOtherControls) {
  const auto id = send(a_, b_, "line one\r\n\tline two");
  const auto edit = [&](const std::string& text) {
    return messages_.edit(a_, MessageFamily::chats, {{"messageId", id}, {"content", text}});
  };
  EXPECT_EQ(refusal(edit(std::string("cut\0short", 9))).error, "Messages cannot contain control characters.");
  refusal(edit("bell\a"));
  for (const auto* reaction : {"\n", "x\ty", "\xC2\x80"}) {
    SCOPED_TRACE(reaction);
    EXPECT_EQ(
        refusal(messages_.react(b_, MessageFamily::chats, {{"messageId", id}, {"reaction", reaction}}, true)).error,
        "Invalid reaction.");
  }
  const auto stored = answer(messages_.history(b_, ChatKind::direct, {{"recipientId", a_}})).at("messages").at(0);
  EXPECT_EQ(stored.at("content"), "line one\r\n\tline two");
  EXPECT_TRUE(stored.at("reactions").is_null());
}

TEST_F(DirectMessagesTest, SendRateLimitPerUser) {
  for (int i = 0; i < 3; ++i) send(a_, b_, "x");
  clock_.advance(400);
  const auto limited = refusal(messages_.send(a_, ChatKind::direct, {{"recipientId", b_}, {"content", "x"}}));
  EXPECT_EQ(limited.error, "You're sending messages too fast.");
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_EQ(limited.retry_after_ms, 600);
  send(b_, a_, "others are not held back");
  clock_.advance(600);
  send(a_, b_, "window over");
}

TEST_F(DirectMessagesTest, RefusedSendsGiveTheirPlaceInTheLimitBack) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refusal(messages_.send(a_, ChatKind::direct, {{"recipientId", 999}, {"content", "x"}})).error,
              "User not found.");
  }
  for (int i = 0; i < 3; ++i) send(a_, b_, "counted");
  EXPECT_EQ(refusal(messages_.send(a_, ChatKind::direct, {{"recipientId", b_}, {"content", "x"}})).code, "rate_limit");
}

// A client that lost the acknowledgement of a send sends it again under the id it chose: the
// service answers with the message stored the first time, pushes nothing more, and does not count
// the repeat against the send limit.
TEST_F(DirectMessagesTest, ASendRepeatedUnderItsClientIdIsStoredOnce) {
  const json first = {{"recipientId", b_}, {"content", "only once"}, {"clientMessageId", "3f2c9a1e-77b0-4c1d"}};
  const auto sent = testing::reply(messages_.send(a_, ChatKind::direct, first));
  ASSERT_EQ(sent.pushes.size(), 1u);
  const auto& stored = sent.answer.at("message");
  for (int i = 0; i < 3; ++i) {
    const auto again = testing::reply(messages_.send(a_, ChatKind::direct, first));
    EXPECT_EQ(again.answer.at("message"), stored);
    EXPECT_TRUE(again.pushes.empty());
  }
  // The limit of 3 still has two places: the repeats took none.
  send(a_, b_, "two");
  send(a_, b_, "three");
  EXPECT_EQ(refusal(messages_.send(a_, ChatKind::direct, first)).code, "rate_limit");

  // Ids are the sender's own: Bob may use the same one, for a message of his.
  const auto bobs = answer(
      messages_.send(b_, ChatKind::direct,
                     {{"recipientId", a_}, {"content", "mine"}, {"clientMessageId", first.at("clientMessageId")}}));
  EXPECT_NE(bobs.at("message").at("id"), stored.at("id"));
  // An id already used in another conversation is no repeat.
  clock_.advance(1000);
  EXPECT_EQ(
      refusal(messages_.send(
                  a_, ChatKind::direct,
                  {{"recipientId", c_}, {"content", "only once"}, {"clientMessageId", first.at("clientMessageId")}}))
          .error,
      "Invalid message id.");

  const std::pair<const char*, json> refused[] = {
      {"a number", 12345678},   {"seven characters", "abcdefg"}, {"65 characters", std::string(65, 'a')},
      {"a space", "abcd efgh"}, {"a slash", "abcd/efgh"},        {"not ASCII", "abcdefg\xc3\xa9"},
  };
  for (const auto& [name, id] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        refusal(messages_.send(a_, ChatKind::direct, {{"recipientId", b_}, {"content", "x"}, {"clientMessageId", id}}))
            .error,
        "Invalid message id.");
  }
  const auto history = answer(messages_.history(b_, ChatKind::direct, {{"recipientId", a_}})).at("messages");
  std::vector<std::string> texts;
  for (const auto& m : history) texts.push_back(m.at("content"));
  EXPECT_EQ(texts, (std::vector<std::string>{"only once", "two", "three", "mine"}));
}

TEST_F(DirectMessagesTest, APageCarriesEachMessagesOwnReactionsAndFiles) {
  const auto media = db_.db().write([&](store::Transaction& tx) {
    return tx
        .exec(
            "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
            " VALUES (?, 'image/png', 1, 'cat.png', 'stored-cat', 0)",
            {a_})
        .last_insert_id;
  });
  const auto plain = send(a_, b_, "plain");
  const auto with_file =
      answer(messages_.send(a_, ChatKind::direct, {{"recipientId", b_}, {"content", "look"}, {"mediaIds", {media}}}))
          .at("message")
          .at("id");
  const auto liked = send(b_, a_, "liked");
  answer(messages_.react(a_, MessageFamily::chats, {{"messageId", liked}, {"reaction", "+1"}}, true));
  answer(messages_.react(b_, MessageFamily::chats, {{"messageId", liked}, {"reaction", "+1"}}, true));
  answer(messages_.react(b_, MessageFamily::chats, {{"messageId", plain}, {"reaction", "wow"}}, true));

  const auto page = answer(messages_.history(a_, ChatKind::direct, {{"recipientId", b_}})).at("messages");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].at("id"), plain);
  EXPECT_EQ(page[0].at("reactions"), (json{{"wow", {b_}}}));
  EXPECT_EQ(page[0].at("media"), json::array());
  EXPECT_EQ(page[1].at("id"), with_file);
  EXPECT_TRUE(page[1].at("reactions").is_null());
  EXPECT_EQ(page[1].at("media"), (json{{{"media_id", media}, {"media_type", "image/png"}, {"media_name", "cat.png"}}}));
  EXPECT_TRUE(page[1].at("has_media"));
  EXPECT_EQ(page[2].at("reactions"), (json{{"+1", {a_, b_}}}));
  EXPECT_FALSE(page[2].at("has_media"));
  EXPECT_TRUE(page[2].at("call_meta").is_null());
}

TEST_F(DirectMessagesTest, ARecipientWhoTurnedOffStrangersHearsOnlyFromFriends) {
  db_.db().write([&](store::Transaction& tx) {
    tx.exec("INSERT INTO user_settings (user_id, allow_dm_without_friend) VALUES (?, 0), (?, 1)", {b_, c_});
    tx.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)", {b_, c_, c_, b_});
  });
  const auto refused = refusal(messages_.send(a_, ChatKind::direct, {{"recipientId", b_}, {"content", "hi bob"}}));
  EXPECT_EQ(refused.error, "This user only accepts messages from friends.");
  EXPECT_TRUE(answer(messages_.history(a_, ChatKind::direct, {{"recipientId", b_}})).at("messages").empty());

  send(c_, b_, "a friend gets through");
  send(b_, a_, "the setting guards only its owner");
  send(a_, c_, "a stored yes lets strangers write");
}

TEST_F(DirectMessagesTest, ConversationsNewestFirstAndHiddenUntilANewMessage) {
  send(a_, b_, "to bob");
  clock_.advance(1000);
  send(c_, a_, "from carol");
  const auto partners = [&] {
    std::vector<std::int64_t> out;
    const auto listed = answer(list_.list(a_));
    for (const auto& row : listed.at("conversations")) {
      EXPECT_EQ(row.at("type"), "dm");
      EXPECT_EQ(row.at("id"), row.at("other_user_id"));
      out.push_back(row.at("other_user_id").get<std::int64_t>());
    }
    return out;
  };
  EXPECT_EQ(partners(), (std::vector<std::int64_t>{c_, b_}));
  const auto first = answer(list_.list(a_)).at("conversations").at(0);
  EXPECT_EQ(first.at("username"), "carol");
  EXPECT_EQ(first.at("last_message_at"), "2023-11-14T22:13:21.000Z");

  answer(list_.hide(a_, {{"otherUserId", c_}}));
  EXPECT_EQ(partners(), (std::vector<std::int64_t>{b_}));
  // Carol still sees hers.
  EXPECT_EQ(answer(list_.list(c_)).at("conversations").size(), 1u);
  send(c_, a_, "again");
  EXPECT_EQ(partners(), (std::vector<std::int64_t>{c_, b_}));
  refusal(list_.hide(a_, {{"otherUserId", "3"}}));
  refusal(list_.hide(a_, {{"otherUserId", a_}}));
}

TEST_F(DirectMessagesTest, ConversationsFindPartnersOnEitherSideOfEachPair) {
  // Bob's id lies between Alice's and Carol's, so he is the higher party of one pair and the lower
  // of the other; the list walks both, and each row dates from its own last message.
  const auto dave = add_user("dave");
  send(a_, b_, "one");
  clock_.advance(1000);
  send(b_, c_, "two");
  clock_.advance(1000);
  send(b_, a_, "three");
  clock_.advance(1000);
  send(dave, c_, "not bob's");
  const auto listed = answer(list_.list(b_)).at("conversations");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("other_user_id"), a_);
  EXPECT_EQ(listed[0].at("last_message_at"), "2023-11-14T22:13:22.000Z");
  EXPECT_EQ(listed[1].at("other_user_id"), c_);
  EXPECT_EQ(listed[1].at("last_message_at"), "2023-11-14T22:13:21.000Z");
  EXPECT_EQ(answer(list_.list(c_)).at("conversations").size(), 2u);
}

}  // namespace
}  // namespace kavro::chat
