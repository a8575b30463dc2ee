#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/database.h"

namespace kavro::chat {

// The permission bits of a server. A mask is a 64-bit integer; -1 holds every bit.
namespace permission {
inline constexpr std::int64_t administrator = 1 << 0;
inline constexpr std::int64_t manage_server = 1 << 1;
inline constexpr std::int64_t manage_roles = 1 << 2;
inline constexpr std::int64_t manage_channels = 1 << 3;
inline constexpr std::int64_t kick_members = 1 << 4;
inline constexpr std::int64_t ban_members = 1 << 5;
inline constexpr std::int64_t create_invite = 1 << 6;
inline constexpr std::int64_t send_messages = 1 << 7;
inline constexpr std::int64_t manage_messages = 1 << 8;
inline constexpr std::int64_t read_message_history = 1 << 9;
inline constexpr std::int64_t manage_webhooks = 1 << 10;
inline constexpr std::int64_t view_channel = 1 << 11;
inline constexpr std::int64_t connect = 1 << 12;
inline constexpr std::int64_t speak = 1 << 13;
inline constexpr std::int64_t mute_members = 1 << 14;
inline constexpr std::int64_t move_members = 1 << 15;
inline constexpr std::int64_t mention_everyone = 1 << 16;
inline constexpr std::int64_t manage_channel_permissions = 1 << 17;
inline constexpr std::int64_t all = -1;

// What a new server's default role grants every member.
inline constexpr std::int64_t everyone_default =
    create_invite | send_messages | read_message_history | view_channel | connect | speak;
}  // namespace permission

// Whether `bits` grant every bit of `wanted`; the administrator bit grants everything.
constexpr bool grants(std::int64_t bits, std::int64_t wanted) {
  return (bits & permission::administrator) != 0 || (bits & wanted) == wanted;
}

bool is_member(store::Reader& reader, std::int64_t server_id, std::int64_t user_id);

// The user's mask in the server: `permission::all` for the owner and for a member whose roles
// hold the administrator bit; otherwise the union of the default role's mask and the member's
// roles' masks; 0 for someone who is not a member (or a server that does not exist).
std::int64_t permission_bits(store::Reader& reader, std::int64_t server_id, std::int64_t user_id);

// The mask of the server's default role, which every member holds; 0 for a server that does not
// exist.
std::int64_t everyone_bits(store::Reader& reader, std::int64_t server_id);

// Whether the user is a member whose mask grants `wanted`.
bool has_server_permission(store::Reader& reader, std::int64_t server_id, std::int64_t user_id, std::int64_t wanted);

// The server a channel belongs to; nothing for a channel that does not exist.
std::optional<std::int64_t> channel_server(store::Reader& reader, std::int64_t channel_id);

// Whether the user may see the channel: a member of its server whose mask grants viewing channels.
bool can_view_channel(store::Reader& reader, std::int64_t user_id, std::int64_t channel_id);

// Every member of the server, ascending.
std::vector<std::int64_t> server_member_ids(store::Reader& reader, std::int64_t server_id);

// Everyone who shares at least one server with the user, the user left out, ascending.
std::vector<std::int64_t> server_peers(store::Reader& reader, std::int64_t user_id);

// The members of the channel's server who may see it, ascending; empty for an unknown channel.
std::vector<std::int64_t> channel_viewers(store::Reader& reader, std::int64_t channel_id);

}  // namespace kavro::chat
