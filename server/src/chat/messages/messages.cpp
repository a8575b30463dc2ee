#include "chat/messages/messages.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/conversations/conversation_list.h"
#include "chat/friends/friendships.h"
#include "chat/messages/channel_rules.h"
#include "chat/messages/client_message_ids.h"
#include "chat/messages/integration_posts.h"
#include "chat/messages/message_attachments.h"
#include "chat/messages/message_rows.h"
#include "service/payload.h"
#include "service/request_binding.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// Reaction changes of one user, over all messages.
constexpr UserLimit kReactionLimit{30, 10'000};

// How a payload names a conversation of each kind, and the refusals about it.
struct KindWords {
  const char* field;
  const char* invalid;
  const char* not_found;
  const char* reply_elsewhere;
};

const KindWords& words_of(ChatKind kind) {
  static constexpr KindWords kWords[] = {
      {"recipientId", "Invalid recipient.", "User not found.", "The message you reply to is not in this conversation."},
      {"groupId", "Invalid group.", "Group not found.", "The message you reply to is not in this conversation."},
      {"channelId", "Invalid channel.", "Channel not found.", "The message you reply to is not in this channel."},
  };
  return kWords[static_cast<int>(kind)];
}

// The id of the conversation a history or a send names.
Checked<std::int64_t> conversation_id(std::int64_t caller, ChatKind kind, const json& payload) {
  const auto id = payload.is_object() ? positive_id(payload, words_of(kind).field) : std::nullopt;
  if (!id) return fail(words_of(kind).invalid);
  if (kind == ChatKind::direct && *id == caller) return fail("You cannot message yourself.");
  return *id;
}

// The message an edit, delete or reaction is about.
Checked<std::int64_t> message_id(const json& payload) {
  const auto id = payload.is_object() ? positive_id(payload, "messageId") : std::nullopt;
  if (!id) return fail("Invalid message.");
  return *id;
}

// A message of `family` that the caller may read.
std::optional<ScopedMessage> family_message(store::Reader& r, std::int64_t caller, MessageFamily family,
                                            std::int64_t id) {
  auto found = find_message(r, caller, id);
  if (!found || (found->conversation.kind == ChatKind::channel) != (family == MessageFamily::channels)) {
    return std::nullopt;
  }
  return found;
}

// At most `page.limit + 1` messages of the conversation older than `page.before`, newest first,
// in message-query columns.
std::vector<store::Row> page_rows(store::Reader& r, const Conversation& c, const HistoryPage& page) {
  switch (c.kind) {
    case ChatKind::direct:
      return r.query(
          "SELECT id, sender_id, content, created_at, edited_at, reply_to_id FROM messages"
          " WHERE dm_low = ? AND dm_high = ? AND id < ? ORDER BY id DESC LIMIT ?",
          {c.low, c.high, page.before, page.limit + 1});
    case ChatKind::group:
      return r.query(
          "SELECT id, sender_id, content, created_at, edited_at, reply_to_id FROM messages"
          " WHERE group_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
          {c.id, page.before, page.limit + 1});
    case ChatKind::channel:
      return r.query(
          "SELECT id, sender_id, content, created_at, edited_at, reply_to_id FROM messages"
          " WHERE channel_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
          {c.id, page.before, page.limit + 1});
  }
  return {};
}

// The push of a change to a message: the same for direct chats and groups; in a channel the event
// has the "channel:" prefix and names its channel.
Push change_push(store::Reader& r, const Conversation& c, std::string event, json fields) {
  if (c.kind == ChatKind::channel) {
    event = "channel:" + event;
    fields["channelId"] = c.id;
  }
  return {audience(r, c), std::move(event), std::move(fields)};
}

}  // namespace

Messages::Messages(store::Database& db, base::Clock clock, SendLimit limit, std::shared_ptr<const ChannelFeed> feed)
    : db_(db),
      clock_(clock),
      send_limiter_(limit, clock),
      reaction_limit_(kReactionLimit, "You're reacting too fast.", std::move(clock)),
      feed_(std::move(feed)) {}

Outcome Messages::history(std::int64_t caller, ChatKind kind, const json& payload) {
  const auto id = conversation_id(caller, kind, payload);
  if (!id) return id.failure();
  const auto page = history_page(payload);
  if (!page) return page.failure();
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto conversation = find_conversation(r, caller, kind, *id);
    if (!conversation) return fail(words_of(kind).not_found);
    if (!holds(conversation->rights, permission::read_message_history)) {
      return fail("You do not have permission to read this channel's history.");
    }
    auto answer = history_answer(r, page_rows(r, *conversation, *page), page->limit);
    if (kind == ChatKind::channel) {
      ChannelFields fields(r, *id);
      for (auto& message : answer.at("messages")) fields.add_to(message);
    }
    return Reply{std::move(answer), {}};
  });
}

Outcome Messages::send(std::int64_t caller, ChatKind kind, const json& payload) {
  const auto id = conversation_id(caller, kind, payload);
  if (!id) return id.failure();
  const auto draft = outgoing_message(payload);
  if (!draft) return draft.failure();
  const auto now = clock_();
  std::int64_t server_id = 0;
  // Counted before the write, so that the writer never waits on the limiter; a send the write
  // then refuses gives its count back.
  if (auto refused = send_limiter_.attempt(caller)) return *refused;
  struct Refund {
    SendLimiter& limiter;
    std::int64_t caller;
    bool sent = false;
    ~Refund() {
      if (!sent) limiter.refund(caller);
    }
  } refund{send_limiter_, caller};
  bool repeated = false;
  auto outcome = db_.write([&](store::Transaction& tx) -> Outcome {
    const auto conversation = find_conversation(tx, caller, kind, *id);
    if (!conversation) return fail(words_of(kind).not_found);
    server_id = conversation->server_id;
    // Sent again after a lost acknowledgement: the message stored the first time, and nobody is
    // told of it twice.
    if (const auto earlier = draft->client_id ? message_sent_as(tx, caller, *draft->client_id) : std::nullopt) {
      const auto found = find_message(tx, caller, *earlier);
      if (!found || !(found->conversation == *conversation)) return fail("Invalid message id.");
      repeated = true;
      auto message = stored_message_json(tx, *earlier);
      if (kind == ChatKind::channel) ChannelFields(tx, *id).add_to(message);
      return Reply{{{"message", std::move(message)}}, {}};
    }
    if (!holds(conversation->rights, permission::send_messages)) {
      return fail("You do not have permission to send messages in this channel.");
    }
    if (kind == ChatKind::direct && !accepts_direct_messages(tx, *id, caller)) {
      return fail("This user only accepts messages from friends.");
    }
    if (draft->reply_to) {
      const auto replied = find_message(tx, caller, *draft->reply_to);
      if (!replied || !(replied->conversation == *conversation)) return fail(words_of(kind).reply_elsewhere);
    }
    if (auto refused = check_attachments(tx, caller, draft->media)) return *refused;
    if (const auto wait = slowmode_wait(tx, caller, *conversation, now)) {
      return Failure{"This channel is in slow mode.", "rate_limit", *wait};
    }
    const bool direct = kind == ChatKind::direct;
    const auto key = [&](ChatKind column) { return kind == column ? store::Value(*id) : store::Value(); };
    const auto message_id = tx.exec(
                                  "INSERT INTO messages (dm_low, dm_high, group_id, channel_id, sender_id, content, "
                                  "reply_to_id, created_at, client_message_id)"
                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  {direct ? store::Value(conversation->low) : store::Value(),
                                   direct ? store::Value(conversation->high) : store::Value(), key(ChatKind::group),
                                   key(ChatKind::channel), caller, draft->text, draft->reply_to, now, draft->client_id})
                                .last_insert_id;
    attach_media(tx, message_id, draft->media);
    auto message = new_message_json(tx, {message_id, caller, draft->text, now, draft->reply_to, draft->media});
    if (kind == ChatKind::channel) {
      record_post(tx, caller, *id, now);
      ChannelFields(tx, *id).add_to(message);
    }
    auto push = received_push(tx, *conversation, caller, message);
    return Reply{{{"message", std::move(message)}}, only_push(std::move(push))};
  });
  // A repeated send stored nothing: it takes no place in the limit, and the bots heard of it already.
  refund.sent = outcome && !repeated;
  if (refund.sent && kind == ChatKind::channel && feed_) {
    feed_->publish({server_id, *id, outcome->answer.at("message")});
  }
  return outcome;
}

template <class Change>
Outcome Messages::change_message(std::int64_t caller, MessageFamily family, const json& payload, Change change) {
  const auto id = message_id(payload);
  if (!id) return id.failure();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto message = family_message(tx, caller, family, *id);
    if (!message) return fail("Message not found.");
    return change(tx, *message);
  });
}

Outcome Messages::edit(std::int64_t caller, MessageFamily family, const json& payload) {
  const auto text = message_text(payload);
  if (!text) return text.failure();
  const auto now = clock_();
  return change_message(caller, family, payload, [&](store::Transaction& tx, const ScopedMessage& message) -> Outcome {
    if (message.sender_id != caller || by_integration(tx, message.id)) {
      return fail("You can only edit your own messages.");
    }
    tx.exec("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?", {*text, now, message.id});
    return Reply{json::object(),
                 only_push(change_push(tx, message.conversation, "message:edited",
                                       {{"messageId", message.id}, {"content", *text}, {"edited_at", iso_time(now)}}))};
  });
}

Outcome Messages::remove(std::int64_t caller, MessageFamily family, const json& payload) {
  return change_message(caller, family, payload, [&](store::Transaction& tx, const ScopedMessage& message) -> Outcome {
    const bool own = message.sender_id == caller && !by_integration(tx, message.id);
    if (!own && !holds(message.conversation.rights, permission::manage_messages)) {
      return fail("You can only delete your own messages.");
    }
    tx.exec("DELETE FROM messages WHERE id = ?", {message.id});
    return Reply{json::object(),
                 only_push(change_push(tx, message.conversation, "message:deleted", {{"messageId", message.id}}))};
  });
}

Outcome Messages::react(std::int64_t caller, MessageFamily family, const json& payload, bool add) {
  const auto reaction = reaction_text(payload);
  if (!reaction) return reaction.failure();
  const auto now = clock_();
  return change_message(caller, family, payload, [&](store::Transaction& tx, const ScopedMessage& message) -> Outcome {
    if (add) {
      if (auto refused = reaction_refusal(tx, message.id, caller, *reaction)) return *refused;
    }
    if (auto refused = reaction_limit_.attempt(caller)) return *refused;
    const auto reactions = set_reaction(tx, message.id, caller, *reaction, add, now);
    return Reply{json::object(), only_push(change_push(tx, message.conversation, "message:reaction:updated",
                                                       {{"messageId", message.id}, {"reactions", reactions}}))};
  });
}

void bind_messages(store::Database& db, realtime::Namespace& chat, std::shared_ptr<const ChannelFeed> feed) {
  const auto list = std::make_shared<ConversationList>(db);
  // The reads go to the store's reader threads and the sends to its writer thread (both touch only
  // the database and the thread-safe limiters); the rest stays on the loop.
  bind_read_request(chat, db, "conversations:list",
                    [list](std::int64_t caller, const json&) { return list->list(caller); });
  bind_request(chat, "conversation:hide", [list](std::int64_t caller, const json& p) { return list->hide(caller, p); });

  const auto messages = std::make_shared<Messages>(db, base::system_clock_ms, SendLimit{}, std::move(feed));
  // One history request serves direct chats and groups: a payload that names a group is for that group.
  bind_read_request(chat, db, "messages:history", [messages](std::int64_t caller, const json& p) {
    return messages->history(caller, p.is_object() && present(p, "groupId") ? ChatKind::group : ChatKind::direct, p);
  });
  bind_read_request(chat, db, "channel:messages:history", [messages](std::int64_t caller, const json& p) {
    return messages->history(caller, ChatKind::channel, p);
  });
  const std::pair<const char*, ChatKind> sends[] = {{"message:send", ChatKind::direct},
                                                    {"group:message:send", ChatKind::group}};
  for (const auto& [event, kind] : sends) {
    bind_written_request(chat, db, event, [messages, kind = kind](std::int64_t caller, const json& p) {
      return messages->send(caller, kind, p);
    });
  }
  // A channel message is published to the server's bots, whose listeners belong to the loop.
  bind_stored_request(chat, db, "channel:message:send", [messages](std::int64_t caller, const json& p) {
    return messages->send(caller, ChatKind::channel, p);
  });
  // The same requests about one message for direct chats and groups, and with the "channel:" prefix for channels.
  const std::pair<const char*, MessageFamily> families[] = {{"", MessageFamily::chats},
                                                            {"channel:", MessageFamily::channels}};
  for (const auto& [prefix, family] : families) {
    const std::string event = prefix;
    bind_request(chat, event + "message:edit", [messages, family = family](std::int64_t caller, const json& p) {
      return messages->edit(caller, family, p);
    });
    bind_request(chat, event + "message:delete", [messages, family = family](std::int64_t caller, const json& p) {
      return messages->remove(caller, family, p);
    });
    for (const bool add : {true, false}) {
      bind_request(chat, event + (add ? "message:reaction:add" : "message:reaction:remove"),
                   [messages, family = family, add](std::int64_t caller, const json& p) {
                     return messages->react(caller, family, p, add);
                   });
    }
  }
}

}  // namespace kavro::chat
