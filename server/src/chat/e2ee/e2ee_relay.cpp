#include "chat/e2ee/e2ee_relay.h"

#include <limits>
#include <utility>

#include "chat/e2ee/e2ee_rows.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxCounter = (std::int64_t{1} << 53) - 1;  // the client's safe integers

std::optional<std::int64_t> counter_field(const json& payload) {
  const auto counter = positive_id(payload, "counter");
  if (!counter || *counter > kMaxCounter) return std::nullopt;
  return counter;
}

std::optional<store::Blob> ciphertext_field(const json& payload) {
  const auto found = payload.find("ciphertext");
  if (found == payload.end() || !found->is_binary()) return std::nullopt;
  const auto& bytes = found->get_binary();
  if (bytes.size() < kE2eeTagBytes || bytes.size() > E2eeRelay::kMaxCiphertext) return std::nullopt;
  return store::Blob(bytes.begin(), bytes.end());
}

json message_payload(std::int64_t conversation, std::int64_t id, const std::string& sender,
                     const std::string& recipient, std::int64_t counter, const store::Blob& ciphertext,
                     const store::Blob& nonce, std::int64_t sent_at) {
  return {{"conversation_id", conversation},  {"message_id", id},   {"sender_device_id", sender},
          {"recipient_device_id", recipient}, {"counter", counter}, {"ciphertext", binary(ciphertext)},
          {"nonce", binary(nonce)},           {"sent_at", sent_at}};
}

}  // namespace

E2eeRelay::E2eeRelay(store::Database& db, base::Clock clock, SendLimit limit)
    : db_(db), clock_(clock), send_limiter_(limit, clock) {}

E2eeOutcome E2eeRelay::send(const E2eeCaller& caller, const json& payload) {
  if (!payload.is_object()) return refuse("invalid_request");
  const auto conversation_id = positive_id(payload, "conversation_id");
  const auto counter = counter_field(payload);
  const auto nonce = key_field(payload, "nonce", kE2eeNonceBytes);
  const auto ciphertext = ciphertext_field(payload);
  if (!conversation_id) return refuse("invalid_request");
  if (!counter || !nonce || !ciphertext) return refuse("invalid_message");
  const auto now = seconds(clock_());
  return db_.write([&](store::Transaction& tx) -> E2eeOutcome {
    const auto c = e2ee_conversation(tx, *conversation_id, caller.user_id);
    if (!c) return refuse("not_found");
    if (!c->bound_to(caller)) return refuse("not_bound");
    if (c->status != "active") return refuse("not_active");
    const auto earlier = tx.query_one(
        "SELECT id, ciphertext, nonce, sent_at FROM e2ee_messages"
        " WHERE conversation_id = ? AND sender_device_id = ? AND counter = ?",
        {c->id, caller.device_id, *counter});
    if (earlier) {
      if (earlier->blob(1) != *ciphertext || earlier->blob(2) != *nonce) return refuse("counter_reused");
      return E2eeReply{{{"message_id", earlier->int64(0)}, {"sent_at", earlier->int64(3)}}, {}};
    }
    if (auto limited = send_limiter_.attempt(caller.user_id)) return std::move(*limited);
    const auto id = tx.exec(
                          "INSERT INTO e2ee_messages (conversation_id, sender_device_id, counter, ciphertext, nonce,"
                          " sent_at) VALUES (?, ?, ?, ?, ?, ?)",
                          {c->id, caller.device_id, *counter, *ciphertext, *nonce, now})
                        .last_insert_id;
    tx.exec("UPDATE e2ee_conversations SET last_message_at = ? WHERE id = ?", {now, c->id});
    const auto other = c->other(caller.user_id);
    const auto recipient = c->bound_device(other).value_or("");
    const auto pushed = message_payload(c->id, id, caller.device_id, recipient, *counter, *ciphertext, *nonce, now);
    return E2eeReply{{{"message_id", id}, {"sent_at", now}},
                     {{other, recipient, "e2ee:message:received", pushed},
                      {caller.user_id, caller.device_id, "e2ee:message:sent", pushed}}};
  });
}

E2eeOutcome E2eeRelay::history(const E2eeCaller& caller, const json& payload) {
  if (!payload.is_object()) return refuse("invalid_request");
  const auto conversation_id = positive_id(payload, "conversation_id");
  if (!conversation_id) return refuse("invalid_request");
  auto limit = static_cast<std::int64_t>(kMaxHistory);
  if (present(payload, "limit")) {
    const auto asked = positive_id(payload, "limit");
    if (!asked) return refuse("invalid_request");
    limit = std::min(*asked, limit);
  }
  auto before = std::numeric_limits<std::int64_t>::max();
  if (present(payload, "before")) {
    const auto asked = positive_id(payload, "before");
    if (!asked) return refuse("invalid_request");
    before = *asked;
  }
  return db_.read([&](store::Reader& r) -> E2eeOutcome {
    const auto c = e2ee_conversation(r, *conversation_id, caller.user_id);
    if (!c) return refuse("not_found");
    if (!c->bound_to(caller)) return refuse("not_bound");
    json messages = json::array();
    for (const auto& row : r.query("SELECT id, sender_device_id, counter, ciphertext, nonce, sent_at FROM e2ee_messages"
                                   " WHERE conversation_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
                                   {c->id, before, limit})) {
      messages.push_back({{"id", row.int64(0)},
                          {"sender_device_id", row.text(1)},
                          {"counter", row.int64(2)},
                          {"ciphertext", base64_text(row.blob(3))},
                          {"nonce", base64_text(row.blob(4))},
                          {"sent_at", row.int64(5)}});
    }
    return E2eeReply{{{"messages", std::move(messages)}}, {}};
  });
}

}  // namespace kavro::chat
