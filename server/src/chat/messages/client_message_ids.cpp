#include "chat/messages/client_message_ids.h"

#include <algorithm>

#include "service/payload.h"

namespace kavro::chat {

namespace {
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 64;

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

Checked<std::optional<std::string>> client_message_id(const nlohmann::json& payload) {
  if (!present(payload, "clientMessageId")) return std::optional<std::string>();
  const auto* id = string_field(payload, "clientMessageId");
  if (!id || id->size() < kShortest || id->size() > kLongest || !std::all_of(id->begin(), id->end(), id_character)) {
    return fail("Invalid message id.");
  }
  return std::optional<std::string>(*id);
}

std::optional<std::int64_t> message_sent_as(store::Reader& r, std::int64_t sender, const std::string& client_id) {
  const auto row =
      r.query_one("SELECT id FROM messages WHERE sender_id = ? AND client_message_id = ?", {sender, client_id});
  return row ? std::optional<std::int64_t>(row->int64(0)) : std::nullopt;
}

}  // namespace kavro::chat
