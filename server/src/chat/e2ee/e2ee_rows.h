#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/e2ee/e2ee_outcome.h"
#include "store/database.h"
#include "store/value.h"

namespace kavro::chat {

inline constexpr std::size_t kE2eeKeyBytes = 32;
inline constexpr std::size_t kE2eeNonceBytes = 24;
inline constexpr std::size_t kE2eeTagBytes = 16;

// A conversation as stored.
struct E2eeConversationRow {
  std::int64_t id = 0;
  std::int64_t initiator_id = 0;
  std::string initiator_device_id;
  store::Blob initiator_identity_key;
  store::Blob initiator_ephemeral_key;
  std::int64_t peer_id = 0;
  std::optional<std::string> peer_device_id;
  store::Blob peer_identity_key;   // empty until accepted
  store::Blob peer_ephemeral_key;  // empty until accepted
  std::string status;
  std::optional<std::string> delete_requested_by;
  std::optional<std::int64_t> delete_requested_user;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_message_at;

  bool has(std::int64_t user) const { return user == initiator_id || user == peer_id; }
  std::int64_t other(std::int64_t user) const { return user == initiator_id ? peer_id : initiator_id; }
  // The device bound on `user`'s side; nothing while the invitee has not accepted.
  std::optional<std::string> bound_device(std::int64_t user) const {
    if (user == initiator_id) return initiator_device_id;
    return peer_device_id;
  }
  // Whether the caller's socket is the bound device of its side.
  bool bound_to(const E2eeCaller& caller) const {
    const auto device = bound_device(caller.user_id);
    return has(caller.user_id) && !caller.device_id.empty() && device && *device == caller.device_id;
  }
};

// The conversation, when `user` takes part in it; another user's conversation reads as missing.
std::optional<E2eeConversationRow> e2ee_conversation(store::Reader& r, std::int64_t id, std::int64_t user);

// A byte field sent as a binary attachment of exactly `size` bytes.
std::optional<store::Blob> key_field(const nlohmann::json& payload, const char* field,
                                     std::size_t size = kE2eeKeyBytes);

// The registered identity key of (user, device).
std::optional<store::Blob> device_key(store::Reader& r, std::int64_t user, const std::string& device);

// Bytes of one push or request travel as binary attachments, two or three to a packet.
inline nlohmann::json binary(const store::Blob& bytes) { return nlohmann::json::binary(bytes); }
// Bytes of lists and pages travel as standard padded base64 text: as attachments, a row's two
// fields each would soon pass the ten a client takes in one packet.
nlohmann::json base64_text(const store::Blob& bytes);

// Seconds since the epoch.
inline std::int64_t seconds(std::int64_t ms) { return ms / 1000; }

}  // namespace kavro::chat
