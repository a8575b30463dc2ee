#include "chat/messages/call_logs.h"

#include <memory>
#include <string>

#include "chat/conversations/conversation.h"
#include "chat/messages/message_rows.h"
#include "service/payload.h"
#include "service/request_binding.h"

namespace kavro::chat {

using nlohmann::json;

CallLogs::CallLogs(store::Database& db, CallLogGrants& grants, base::Clock clock)
    : db_(db), grants_(grants), clock_(std::move(clock)) {}

Outcome CallLogs::log(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid call log.");
  const auto* kind = string_field(payload, "kind");
  const auto* status = string_field(payload, "status");
  const auto group_id = positive_id(payload, "groupId");
  // One-to-one calls are logged by the service itself (DirectCallLogs).
  if (!kind || *kind != "group" || !group_id) return fail("Invalid call log.");
  const auto duration = payload.find("duration");
  if (!status || *status != "started" || duration == payload.end() || !duration->is_number_integer() ||
      duration->get<std::int64_t>() != 0) {
    return fail("Invalid call log.");
  }
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto conversation = find_conversation(tx, caller, ChatKind::group, *group_id);
    if (!conversation) return fail("Group not found.");
    if (!grants_.take_group_start(*group_id, caller)) return fail("There is no call of yours to log.");
    const auto message_id =
        tx.exec("INSERT INTO messages (group_id, sender_id, content, created_at) VALUES (?, ?, '', ?)",
                {*group_id, caller, now})
            .last_insert_id;
    tx.exec("INSERT INTO call_log_messages (message_id, status, duration) VALUES (?, 'started', 0)", {message_id});
    auto message = stored_message_json(tx, message_id);
    auto push = received_push(tx, *conversation, caller, message);
    return Reply{{{"message", std::move(message)}}, {std::move(push)}};
  });
}

void bind_call_logs(store::Database& db, realtime::Namespace& chat, CallLogGrants& grants, DirectCallLogs& direct) {
  const auto logs = std::make_shared<CallLogs>(db, grants);
  bind_deferred(chat, "call:log", [&chat, &db, &direct, logs](std::int64_t caller, const json& payload, Answer answer) {
    const auto* kind = payload.is_object() ? string_field(payload, "kind") : nullptr;
    if (kind && *kind == "dm") return direct.claim(caller, payload, std::move(answer));
    answer_when_stored(chat, db, std::move(answer), logs->log(caller, payload));
  });
}

}  // namespace kavro::chat
