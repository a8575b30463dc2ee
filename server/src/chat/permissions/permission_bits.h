#pragma once

#include <cstdint>

namespace kavro::chat {

// A set of the 18 permission bits of a server. Masks are stored and sent as decimal text of any
// width (mask_text.h); within the service only these bits count.
using Mask = std::uint32_t;

namespace permission {
inline constexpr Mask administrator = 1u << 0;
inline constexpr Mask manage_server = 1u << 1;
inline constexpr Mask manage_roles = 1u << 2;
inline constexpr Mask manage_channels = 1u << 3;
inline constexpr Mask kick_members = 1u << 4;
inline constexpr Mask ban_members = 1u << 5;
inline constexpr Mask create_invite = 1u << 6;
inline constexpr Mask send_messages = 1u << 7;
inline constexpr Mask manage_messages = 1u << 8;
inline constexpr Mask read_message_history = 1u << 9;
inline constexpr Mask manage_webhooks = 1u << 10;
inline constexpr Mask view_channel = 1u << 11;
inline constexpr Mask connect = 1u << 12;
inline constexpr Mask speak = 1u << 13;
inline constexpr Mask mute_members = 1u << 14;
inline constexpr Mask move_members = 1u << 15;
inline constexpr Mask mention_everyone = 1u << 16;
inline constexpr Mask manage_channel_permissions = 1u << 17;
inline constexpr Mask all = (1u << 18) - 1;

// What a new server's default role grants every member.
inline constexpr Mask everyone_default =
    create_invite | send_messages | read_message_history | view_channel | connect | speak;
}  // namespace permission

constexpr bool holds(Mask mask, Mask wanted) { return (mask & wanted) == wanted; }

}  // namespace kavro::chat
