#include "chat/e2ee/e2ee_conversations.h"

#include <utility>

#include "chat/e2ee/e2ee_rows.h"
#include "chat/friends/friendships.h"
#include "service/payload.h"
#include "service/rate_limit.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using Sockets = DevicePush::Sockets;

constexpr int kInvitesPerWindow = 10;
constexpr std::int64_t kInviteWindowMs = 60'000;

json id_payload(std::int64_t id) { return {{"conversation_id", id}}; }

json user_text(const std::optional<std::string>& text) { return text ? json(*text) : json(""); }

// The invite as its invitee's devices receive it, naming the initiator.
json invite_payload(store::Reader& r, const E2eeConversationRow& c) {
  const auto initiator = r.query_one("SELECT username, display_name FROM users WHERE id = ?", {c.initiator_id});
  return {{"conversation_id", c.id},
          {"initiator_user_id", c.initiator_id},
          {"initiator_username", initiator ? initiator->text(0) : ""},
          {"initiator_display_name", initiator ? user_text(initiator->optional_text(1)) : json("")},
          {"initiator_device_id", c.initiator_device_id},
          {"initiator_identity_key", binary(c.initiator_identity_key)},
          {"initiator_ephemeral_key", binary(c.initiator_ephemeral_key)},
          {"created_at", c.created_at}};
}

json accepted_payload(const E2eeConversationRow& c) {
  return {{"conversation_id", c.id},
          {"peer_device_id", c.peer_device_id.value_or("")},
          {"peer_identity_key", binary(c.peer_identity_key)},
          {"peer_ephemeral_key", binary(c.peer_ephemeral_key)}};
}

// A conversation of the caller named by the payload; the refusal when there is none.
Checked<E2eeConversationRow> named(store::Reader& r, const E2eeCaller& caller, const json& payload) {
  if (!payload.is_object()) return refuse("invalid_request");
  const auto id = positive_id(payload, "conversation_id");
  if (!id) return refuse("invalid_request");
  auto found = e2ee_conversation(r, *id, caller.user_id);
  if (!found) return refuse("not_found");
  return std::move(*found);
}

}  // namespace

E2eeConversations::E2eeConversations(store::Database& db, base::Clock clock)
    : db_(db), clock_(clock), invite_limiter_(kInvitesPerWindow, kInviteWindowMs, clock) {}

E2eeOutcome E2eeConversations::list(const E2eeCaller& caller) {
  return db_.read([&](store::Reader& r) -> E2eeOutcome {
    E2eeReply reply;
    json rows = json::array();
    // The invitee sees a pending invite as its card, not as a row; a rejected one not at all.
    const auto ids = r.query(
        "SELECT id FROM e2ee_conversations WHERE initiator_id = ?"
        " OR (peer_id = ? AND status NOT IN ('pending', 'rejected')) ORDER BY id",
        {caller.user_id, caller.user_id});
    for (const auto& id_row : ids) {
      const auto c = e2ee_conversation(r, id_row.int64(0), caller.user_id);
      const auto other =
          r.query_one("SELECT username, display_name, avatar_url FROM users WHERE id = ?", {c->other(caller.user_id)});
      json row = {{"id", c->id},
                  {"status", c->status},
                  {"other_user_id", c->other(caller.user_id)},
                  {"other_username", other ? other->text(0) : ""},
                  {"other_display_name", other ? user_text(other->optional_text(1)) : json("")},
                  {"other_avatar_url", other ? user_text(other->optional_text(2)) : json("")},
                  {"peer_device_id", json_or_null(c->peer_device_id)},
                  {"initiator_device_id", c->initiator_device_id},
                  {"i_am_initiator", c->initiator_id == caller.user_id},
                  {"last_message_at", json_or_null(c->last_message_at)},
                  {"created_at", c->created_at},
                  {"delete_requested_by", json_or_null(c->delete_requested_by)},
                  {"i_requested_delete", c->delete_requested_user == caller.user_id}};
      // An initiator that missed "e2ee:conversation:accepted" completes its session from these.
      if (c->initiator_id == caller.user_id && !c->peer_ephemeral_key.empty()) {
        row["peer_identity_key"] = base64_text(c->peer_identity_key);
        row["peer_ephemeral_key"] = base64_text(c->peer_ephemeral_key);
      }
      rows.push_back(std::move(row));
    }
    const auto invites = r.query(
        "SELECT id FROM e2ee_conversations WHERE peer_id = ? AND status = 'pending' ORDER BY id", {caller.user_id});
    for (const auto& id_row : invites) {
      const auto c = e2ee_conversation(r, id_row.int64(0), caller.user_id);
      reply.pushes.push_back({caller.user_id, "", "e2ee:invite:incoming", invite_payload(r, *c), Sockets::caller_only});
    }
    reply.answer = {{"conversations", std::move(rows)}};
    return reply;
  });
}

E2eeOutcome E2eeConversations::invite(const E2eeCaller& caller, const json& payload) {
  if (caller.device_id.empty()) return refuse("device_required");
  if (!payload.is_object()) return refuse("invalid_request");
  const auto peer = positive_id(payload, "peer_user_id");
  if (!peer) return refuse("invalid_request");
  if (*peer == caller.user_id) return refuse("self_not_allowed");
  const auto ephemeral = key_field(payload, "initiator_ephemeral_key");
  if (!ephemeral) return refuse("invalid_key");
  const auto now = seconds(clock_());
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    const auto own_key = device_key(tx, caller.user_id, caller.device_id);
    if (!own_key) return refuse("device_not_registered");
    if (!are_friends(tx, caller.user_id, *peer)) return refuse("not_friends");
    if (!tx.query_one("SELECT 1 FROM e2ee_devices WHERE user_id = ?", {*peer})) return refuse("peer_has_no_devices");
    if (auto limited = rate_limited(invite_limiter_, caller.user_id, "rate_limit")) return std::move(*limited);
    const auto id = tx.exec(
                          "INSERT INTO e2ee_conversations (initiator_id, initiator_device_id, initiator_identity_key,"
                          " initiator_ephemeral_key, peer_id, status, created_at) VALUES (?, ?, ?, ?, ?, 'pending', ?)",
                          {caller.user_id, caller.device_id, *own_key, *ephemeral, *peer, now})
                        .last_insert_id;
    const auto c = e2ee_conversation(tx, id, caller.user_id);
    return E2eeReply{{{"conversation_id", id}}, {{*peer, "", "e2ee:invite:incoming", invite_payload(tx, *c)}}};
  });
}

E2eeOutcome E2eeConversations::accept(const E2eeCaller& caller, const json& payload) {
  if (caller.device_id.empty()) return refuse("device_required");
  const auto ephemeral = payload.is_object() ? key_field(payload, "acceptor_ephemeral_key") : std::nullopt;
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    auto found = named(tx, caller, payload);
    if (!found) return found.failure();
    auto& c = *found;
    if (c.peer_id != caller.user_id) return refuse("forbidden");
    if (!ephemeral) return refuse("invalid_key");
    if (c.peer_device_id) {
      // The same device retrying the acceptance whose answer it missed.
      if (*c.peer_device_id == caller.device_id && c.peer_ephemeral_key == *ephemeral) return E2eeReply{};
      return refuse("already_accepted");
    }
    if (c.status != "pending") return refuse("not_pending");
    const auto own_key = device_key(tx, caller.user_id, caller.device_id);
    if (!own_key) return refuse("device_not_registered");
    tx.exec(
        "UPDATE e2ee_conversations SET status = 'active', peer_device_id = ?, peer_identity_key = ?,"
        " peer_ephemeral_key = ? WHERE id = ?",
        {caller.device_id, *own_key, *ephemeral, c.id});
    c.peer_device_id = caller.device_id;
    c.peer_identity_key = *own_key;
    c.peer_ephemeral_key = *ephemeral;
    return E2eeReply{json::object(),
                     {{c.initiator_id, "", "e2ee:conversation:accepted", accepted_payload(c)},
                      {caller.user_id, "", "e2ee:invite:cancelled", id_payload(c.id), Sockets::all_but_caller}}};
  });
}

E2eeOutcome E2eeConversations::reject(const E2eeCaller& caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    auto found = named(tx, caller, payload);
    if (!found) return found.failure();
    const auto& c = *found;
    if (c.peer_id != caller.user_id) return refuse("forbidden");
    if (c.status != "pending") return refuse("not_pending");
    tx.exec("UPDATE e2ee_conversations SET status = 'rejected' WHERE id = ?", {c.id});
    return E2eeReply{json::object(),
                     {{c.initiator_id, "", "e2ee:conversation:rejected", id_payload(c.id)},
                      {caller.user_id, "", "e2ee:invite:cancelled", id_payload(c.id), Sockets::all_but_caller}}};
  });
}

E2eeOutcome E2eeConversations::remove(const E2eeCaller& caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    auto found = named(tx, caller, payload);
    if (!found) return found.failure();
    const auto& c = *found;
    const auto other = c.other(caller.user_id);
    if (c.status == "active" || c.status == "delete_pending") {
      if (caller.device_id.empty()) return refuse("device_required");
      tx.exec(
          "UPDATE e2ee_conversations SET status = 'delete_pending', delete_requested_by = ?,"
          " delete_requested_user = ? WHERE id = ?",
          {caller.device_id, caller.user_id, c.id});
      return E2eeReply{
          {{"outcome", "pending_peer"}},
          {{other, "", "e2ee:conversation:delete:requested", id_payload(c.id)},
           {caller.user_id, "", "e2ee:conversation:delete:requested", id_payload(c.id), Sockets::all_but_caller}}};
    }
    // Nothing to approve: no session holds messages (pending, rejected, revoked).
    tx.exec("DELETE FROM e2ee_conversations WHERE id = ?", {c.id});
    const bool invite_open = c.status == "pending";
    E2eeReply reply{{{"outcome", "deleted"}}, {}};
    if (invite_open && caller.user_id == c.initiator_id) {
      reply.pushes.push_back({c.peer_id, "", "e2ee:invite:cancelled", id_payload(c.id)});
    } else {
      reply.pushes.push_back({other, "", "e2ee:conversation:deleted", id_payload(c.id)});
    }
    reply.pushes.push_back(
        {caller.user_id, "", "e2ee:conversation:deleted", id_payload(c.id), Sockets::all_but_caller});
    return reply;
  });
}

E2eeOutcome E2eeConversations::approve_delete(const E2eeCaller& caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    auto found = named(tx, caller, payload);
    if (!found) return found.failure();
    const auto& c = *found;
    if (c.status != "delete_pending") return refuse("not_pending");
    if (c.delete_requested_user == caller.user_id) return refuse("forbidden");
    tx.exec("DELETE FROM e2ee_conversations WHERE id = ?", {c.id});
    return E2eeReply{json::object(),
                     {{c.initiator_id, "", "e2ee:conversation:deleted", id_payload(c.id)},
                      {c.peer_id, "", "e2ee:conversation:deleted", id_payload(c.id)}}};
  });
}

E2eeOutcome E2eeConversations::reject_delete(const E2eeCaller& caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    auto found = named(tx, caller, payload);
    if (!found) return found.failure();
    const auto& c = *found;
    if (c.status != "delete_pending") return refuse("not_pending");
    tx.exec(
        "UPDATE e2ee_conversations SET status = 'active', delete_requested_by = NULL, delete_requested_user = NULL"
        " WHERE id = ?",
        {c.id});
    return E2eeReply{json::object(),
                     {{c.initiator_id, "", "e2ee:conversation:delete:rejected", id_payload(c.id)},
                      {c.peer_id, "", "e2ee:conversation:delete:rejected", id_payload(c.id)}}};
  });
}

}  // namespace kavro::chat
