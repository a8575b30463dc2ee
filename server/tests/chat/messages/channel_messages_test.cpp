#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/conversations/conversation.h"
#include "chat/messages/integration_posts.h"
#include "chat/messages/messages.h"
#include "service/payload.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::ids_of;
using testing::only_push;
using testing::refusal;
using Users = std::vector<std::int64_t>;

class ChannelMessagesTest : public ::testing::Test {
 protected:
  ChannelMessagesTest() {
    world_.join(server_, member_);
    world_.join(server_, reader_);
    world_.join(server_, blind_);
    world_.join(server_, moderator_);
    // Everyone sees and posts; `reader_` may only read, `blind_` sees nothing.
    world_.exec("UPDATE server_roles SET permissions = 0 WHERE server_id = ? AND is_everyone = 1", {server_});
    constexpr auto kPoster = permission::view_channel | permission::send_messages | permission::read_message_history;
    world_.grant(server_, member_, kPoster);
    world_.grant(server_, reader_, permission::view_channel | permission::read_message_history);
    world_.grant(server_, moderator_, kPoster | permission::manage_messages);
  }

  static json payload(std::int64_t channel, const std::string& text, json reply_to = nullptr,
                      json media = json::array()) {
    return {{"channelId", channel}, {"content", text}, {"replyToId", reply_to}, {"mediaIds", media}};
  }
  std::int64_t send(std::int64_t from, std::int64_t channel, const std::string& text, json reply_to = nullptr) {
    return answer(messages_.send(from, ChatKind::channel, payload(channel, text, reply_to)))
        .at("message")
        .at("id")
        .get<std::int64_t>();
  }
  std::int64_t upload(std::int64_t uploader) {
    return world_.exec(
        "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
        " VALUES (?, 'image/png', 1, 'a.png', ?, 0)",
        {uploader, "stored-" + std::to_string(++uploads_)});
  }

  testing::ChatWorld world_;
  testing::ManualClock clock_;
  Messages messages_{world_.db(), clock_.clock(), SendLimit{100, 1000}};
  std::int64_t owner_ = world_.user("owner");
  std::int64_t member_ = world_.user("member");
  std::int64_t reader_ = world_.user("reader");
  std::int64_t blind_ = world_.user("blind");
  std::int64_t moderator_ = world_.user("moderator");
  std::int64_t outsider_ = world_.user("outsider");
  std::int64_t server_ = world_.server(owner_);
  std::int64_t channel_ = world_.channel(server_);
  int uploads_ = 0;
};

TEST_F(ChannelMessagesTest, SendStoresTheChannelRecordAndPushesToTheViewersOnly) {
  world_.exec("UPDATE users SET display_name = 'Mem', avatar_url = '/api/media/9' WHERE id = ?", {member_});
  const auto first = send(owner_, channel_, "first");
  const auto sent = messages_.send(member_, ChatKind::channel, payload(channel_, "  hello  ", first));
  const auto message = answer(sent).at("message");
  EXPECT_GT(message.at("id").get<std::int64_t>(), first);
  EXPECT_EQ(message.at("sender_id"), member_);
  EXPECT_EQ(message.at("content"), "hello");
  EXPECT_EQ(message.at("reply_to_id"), first);
  EXPECT_EQ(message.at("channel_id"), channel_);
  EXPECT_EQ(message.at("sender_username"), "member");
  EXPECT_EQ(message.at("sender_display_name"), "Mem");
  EXPECT_EQ(message.at("sender_avatar_url"), "/api/media/9");
  EXPECT_TRUE(message.at("bot_id").is_null());
  EXPECT_TRUE(message.at("webhook_id").is_null());
  EXPECT_EQ(message.at("embeds"), json::array());
  EXPECT_EQ(message.at("media"), json::array());

  const auto push = only_push(sent);
  EXPECT_EQ(push.event, "channel:message:received");
  EXPECT_EQ(push.users, (Users{owner_, member_, reader_, moderator_}));
  EXPECT_TRUE(push.except_caller);
  EXPECT_EQ(push.payload,
            (json{{"channelId", channel_}, {"serverId", server_}, {"senderId", member_}, {"message", message}}));

  // History gives the same record.
  const auto history = answer(messages_.history(reader_, ChatKind::channel, {{"channelId", channel_}})).at("messages");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1], message);
}

// The push of a bot's or a webhook's post names no member as its sender (the server's owner it is
// filed under did not write it); the message names its author.
TEST_F(ChannelMessagesTest, APostOfABotOrAWebhookIsPushedWithNoMemberAsItsSender) {
  const IntegrationAuthor authors[] = {{.bot_id = 41, .name = "Helper"}, {.webhook_id = 7, .name = "Builds"}};
  for (const auto& author : authors) {
    SCOPED_TRACE(author.name);
    const auto push = world_.db().write([&](store::Transaction& tx) {
      return channel_message_push(
          tx, server_, channel_, post_integration_message(tx, channel_, author, "@everyone release", clock_.clock()()));
    });
    EXPECT_EQ(push.users, (Users{owner_, member_, reader_, moderator_}));
    EXPECT_TRUE(push.payload.at("senderId").is_null());
    const auto& message = push.payload.at("message");
    EXPECT_TRUE(message.at("sender_id").is_null());
    EXPECT_EQ(message.at("sender_username"), author.name);
    EXPECT_EQ(message.at("bot_id"), json_or_null(author.bot_id));
    EXPECT_EQ(message.at("webhook_id"), json_or_null(author.webhook_id));
  }
}

TEST_F(ChannelMessagesTest, SendRefusesBadPayloads) {
  const auto other_server = world_.server(outsider_);
  const auto elsewhere = world_.channel(other_server);
  const auto foreign_message = send(outsider_, elsewhere, "elsewhere");
  const auto voice = world_.channel(server_, "voice");
  const auto others_file = upload(owner_);
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("hi")},
      {"channel missing", {{"content", "hi"}}},
      {"channel as text", {{"channelId", std::to_string(channel_)}, {"content", "hi"}}},
      {"channel unknown", payload(9999, "hi")},
      {"channel of another server", payload(elsewhere, "hi")},
      {"voice channel", payload(voice, "hi")},
      {"content blank", payload(channel_, " \n ")},
      {"content 5001 units", payload(channel_, std::string(5001, 'x'))},
      {"reply id as text", payload(channel_, "hi", "1")},
      {"reply into another channel", payload(channel_, "hi", foreign_message)},
      {"media not a list", payload(channel_, "hi", nullptr, "x")},
      {"media of another user", payload(channel_, "hi", nullptr, {others_file})},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(messages_.send(member_, ChatKind::channel, body)).error.empty());
  }
  EXPECT_TRUE(answer(messages_.history(member_, ChatKind::channel, {{"channelId", channel_}})).at("messages").empty());
}

TEST_F(ChannelMessagesTest, NobodyOutsideTheChannelReadsSendsEditsDeletesOrReacts) {
  const auto message = send(member_, channel_, "inside");
  const json target = {{"messageId", message}};
  const json edit = {{"messageId", message}, {"content", "changed"}};
  const json reaction = {{"messageId", message}, {"reaction", "x"}};
  for (const auto stranger : {outsider_, blind_}) {
    SCOPED_TRACE(stranger);
    EXPECT_EQ(refusal(messages_.history(stranger, ChatKind::channel, {{"channelId", channel_}})).error,
              "Channel not found.");
    EXPECT_EQ(refusal(messages_.send(stranger, ChatKind::channel, payload(channel_, "hi"))).error,
              "Channel not found.");
    EXPECT_EQ(refusal(messages_.edit(stranger, MessageFamily::channels, edit)).error, "Message not found.");
    EXPECT_EQ(refusal(messages_.remove(stranger, MessageFamily::channels, target)).error, "Message not found.");
    EXPECT_EQ(refusal(messages_.react(stranger, MessageFamily::channels, reaction, true)).error, "Message not found.");
    EXPECT_EQ(refusal(messages_.react(stranger, MessageFamily::channels, reaction, false)).error, "Message not found.");
  }
  // Someone who may read but not post reads and reacts, and cannot send.
  EXPECT_FALSE(refusal(messages_.send(reader_, ChatKind::channel, payload(channel_, "hi"))).error.empty());
  answer(messages_.react(reader_, MessageFamily::channels, reaction, true));
  EXPECT_EQ(ids_of(answer(messages_.history(reader_, ChatKind::channel, {{"channelId", channel_}})).at("messages")),
            Users{message});
  // Without the history bit older messages stay closed.
  world_.exec("DELETE FROM server_member_roles WHERE user_id = ?", {reader_});
  world_.grant(server_, reader_, permission::view_channel);
  EXPECT_FALSE(refusal(messages_.history(reader_, ChatKind::channel, {{"channelId", channel_}})).error.empty());
  // A member who leaves loses the channel, even their own messages in it.
  world_.leave(server_, member_);
  EXPECT_EQ(refusal(messages_.edit(member_, MessageFamily::channels, edit)).error, "Message not found.");
  EXPECT_EQ(refusal(messages_.history(member_, ChatKind::channel, {{"channelId", channel_}})).error,
            "Channel not found.");

  // Reading a message, for its attachments, follows the channel.
  world_.db().read([&](store::Reader& r) {
    EXPECT_TRUE(can_read_message(r, reader_, message));
    EXPECT_TRUE(can_read_message(r, owner_, message));
    EXPECT_FALSE(can_read_message(r, blind_, message));
    EXPECT_FALSE(can_read_message(r, outsider_, message));
    EXPECT_FALSE(can_read_message(r, member_, message));
  });
}

TEST_F(ChannelMessagesTest, HistoryPagesOldestFirstWithinItsChannel) {
  const auto other = world_.channel(server_);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(send(i % 2 ? member_ : owner_, channel_, "m" + std::to_string(i)));
  send(member_, other, "elsewhere");
  auto page = answer(messages_.history(member_, ChatKind::channel, {{"channelId", channel_}, {"limit", 2}}));
  EXPECT_EQ(ids_of(page.at("messages")), (Users{ids[3], ids[4]}));
  EXPECT_EQ(page.at("hasMore"), true);
  page = answer(
      messages_.history(member_, ChatKind::channel, {{"channelId", channel_}, {"limit", 2}, {"before", ids[1]}}));
  EXPECT_EQ(ids_of(page.at("messages")), (Users{ids[0]}));
  EXPECT_EQ(page.at("hasMore"), false);
  EXPECT_EQ(page.at("messages")[0].at("sender_username"), "owner");
  for (const auto& bad : {json{{"channelId", channel_}, {"limit", 0}}, json{{"channelId", "1"}},
                          json{{"channelId", channel_}, {"before", -1}}}) {
    refusal(messages_.history(member_, ChatKind::channel, bad));
  }
}

TEST_F(ChannelMessagesTest, AuthorEditsAuthorOrModeratorDeletesEveryChangePushedToViewers) {
  const auto message = send(member_, channel_, "original");
  const Users viewers{owner_, member_, reader_, moderator_};

  EXPECT_EQ(
      refusal(messages_.edit(moderator_, MessageFamily::channels, {{"messageId", message}, {"content", "x"}})).error,
      "You can only edit your own messages.");
  clock_.advance(1500);
  auto push =
      only_push(messages_.edit(member_, MessageFamily::channels, {{"messageId", message}, {"content", " changed "}}));
  EXPECT_EQ(push.event, "channel:message:edited");
  EXPECT_EQ(push.users, viewers);
  EXPECT_EQ(push.payload, (json{{"channelId", channel_},
                                {"messageId", message},
                                {"content", "changed"},
                                {"edited_at", "2023-11-14T22:13:21.500Z"}}));
  refusal(messages_.edit(member_, MessageFamily::channels, {{"messageId", message}, {"content", "  "}}));

  const json reaction = {{"messageId", message}, {"reaction", "\xF0\x9F\x91\x8D"}};
  answer(messages_.react(reader_, MessageFamily::channels, reaction, true));
  push = only_push(messages_.react(owner_, MessageFamily::channels, reaction, true));
  EXPECT_EQ(push.event, "channel:message:reaction:updated");
  EXPECT_EQ(push.users, viewers);
  EXPECT_EQ(push.payload, (json{{"channelId", channel_},
                                {"messageId", message},
                                {"reactions", {{"\xF0\x9F\x91\x8D", {reader_, owner_}}}}}));
  answer(messages_.react(reader_, MessageFamily::channels, reaction, false));
  push = only_push(messages_.react(owner_, MessageFamily::channels, reaction, false));
  EXPECT_EQ(push.payload.at("reactions"), json::object());

  // Someone else's message: only with the manage-messages bit (the owner has every bit).
  EXPECT_EQ(refusal(messages_.remove(reader_, MessageFamily::channels, {{"messageId", message}})).error,
            "You can only delete your own messages.");
  push = only_push(messages_.remove(moderator_, MessageFamily::channels, {{"messageId", message}}));
  EXPECT_EQ(push.event, "channel:message:deleted");
  EXPECT_EQ(push.users, viewers);
  EXPECT_EQ(push.payload, (json{{"channelId", channel_}, {"messageId", message}}));
  EXPECT_EQ(refusal(messages_.remove(member_, MessageFamily::channels, {{"messageId", message}})).error,
            "Message not found.");
  answer(messages_.remove(owner_, MessageFamily::channels, {{"messageId", send(member_, channel_, "again")}}));
  answer(messages_.remove(member_, MessageFamily::channels, {{"messageId", send(member_, channel_, "mine")}}));
  EXPECT_TRUE(answer(messages_.history(member_, ChatKind::channel, {{"channelId", channel_}})).at("messages").empty());
}

TEST_F(ChannelMessagesTest, SlowModeHoldsEachPosterBackWithTheRemainingWait) {
  const auto slow = world_.channel(server_, "text", 10);
  send(member_, slow, "one");
  auto limited = refusal(messages_.send(member_, ChatKind::channel, payload(slow, "two")));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_EQ(limited.retry_after_ms, 10000);
  // Deleting one's message does not shorten the wait.
  clock_.advance(4000);
  const auto last = answer(messages_.history(member_, ChatKind::channel, {{"channelId", slow}}))
                        .at("messages")
                        .at(0)
                        .at("id")
                        .get<std::int64_t>();
  answer(messages_.remove(member_, MessageFamily::channels, {{"messageId", last}}));
  EXPECT_EQ(refusal(messages_.send(member_, ChatKind::channel, payload(slow, "two"))).retry_after_ms, 6000);
  // Others, other channels, and members who manage messages are not held back.
  send(owner_, slow, "owner");
  send(owner_, slow, "owner again");
  send(moderator_, slow, "moderator");
  send(moderator_, slow, "moderator again");
  send(member_, channel_, "no slow mode here");
  send(member_, channel_, "nor here");
  clock_.advance(6000);
  send(member_, slow, "two");
}

// A channel send repeated under its client id is answered with the stored message; the members
// and the server's bots hear of it once, and neither its files nor slow mode refuse the repeat.
TEST_F(ChannelMessagesTest, ASendRepeatedUnderItsClientIdReachesMembersAndBotsOnce) {
  auto feed = std::make_shared<ChannelFeed>();
  std::vector<std::int64_t> published;
  feed->listen([&](const ChannelPost& post) { published.push_back(post.message.at("id").get<std::int64_t>()); });
  Messages messages{world_.db(), clock_.clock(), SendLimit{100, 1000}, feed};
  const auto slow = world_.channel(server_, "text", 10);
  auto sent = payload(slow, "with a file", nullptr, {upload(member_)});
  sent["clientMessageId"] = "b8e1d7c2-0a9f-4e3b-9c6d";
  const auto first = messages.send(member_, ChatKind::channel, sent);
  const auto message = answer(first).at("message");
  ASSERT_EQ(testing::reply(first).pushes.size(), 1u);
  const auto again = testing::reply(messages.send(member_, ChatKind::channel, sent));
  EXPECT_EQ(again.answer.at("message"), message);
  EXPECT_TRUE(again.pushes.empty());
  EXPECT_EQ(published, (std::vector<std::int64_t>{message.at("id").get<std::int64_t>()}));
  // Slow mode still holds back a new message.
  EXPECT_EQ(refusal(messages.send(member_, ChatKind::channel, payload(slow, "new"))).code, "rate_limit");
  EXPECT_EQ(answer(messages.history(member_, ChatKind::channel, {{"channelId", slow}})).at("messages").size(), 1u);
}

TEST_F(ChannelMessagesTest, SendsAttachTheSendersOwnFilesOnce) {
  const auto file = upload(member_);
  const auto sent =
      answer(messages_.send(member_, ChatKind::channel, payload(channel_, "  ", nullptr, {file}))).at("message");
  EXPECT_EQ(sent.at("content"), "\xE2\x80\x8B");
  EXPECT_EQ(sent.at("has_media"), true);
  ASSERT_EQ(sent.at("media").size(), 1u);
  EXPECT_EQ(sent.at("media")[0].at("media_id"), file);
  EXPECT_FALSE(
      refusal(messages_.send(member_, ChatKind::channel, payload(channel_, "again", nullptr, {file}))).error.empty());
}

TEST_F(ChannelMessagesTest, RequestsAboutDirectAndGroupMessagesLeaveChannelMessagesAlone) {
  const auto in_channel = send(member_, channel_, "here");
  const auto direct = answer(messages_.send(member_, ChatKind::direct, {{"recipientId", owner_}, {"content", "psst"}}))
                          .at("message")
                          .at("id")
                          .get<std::int64_t>();
  const std::pair<MessageFamily, std::int64_t> mismatched[] = {{MessageFamily::chats, in_channel},
                                                               {MessageFamily::channels, direct}};
  for (const auto& [family, id] : mismatched) {
    SCOPED_TRACE(id);
    EXPECT_EQ(refusal(messages_.edit(member_, family, {{"messageId", id}, {"content", "x"}})).error,
              "Message not found.");
    EXPECT_EQ(refusal(messages_.remove(member_, family, {{"messageId", id}})).error, "Message not found.");
    EXPECT_EQ(refusal(messages_.react(member_, family, {{"messageId", id}, {"reaction", "x"}}, true)).error,
              "Message not found.");
  }
}

TEST_F(ChannelMessagesTest, GeneralSendLimitStillApplies) {
  Messages limited{world_.db(), clock_.clock(), SendLimit{2, 1000}};
  answer(limited.send(member_, ChatKind::channel, payload(channel_, "a")));
  answer(limited.send(member_, ChatKind::channel, payload(channel_, "b")));
  const auto refused = refusal(limited.send(member_, ChatKind::channel, payload(channel_, "c")));
  EXPECT_EQ(refused.code, "rate_limit");
  EXPECT_EQ(refused.retry_after_ms, 1000);
}

}  // namespace
}  // namespace kavro::chat
