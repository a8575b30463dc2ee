#pragma once

#include <cstdint>

#include "store/database.h"

namespace kavro::chat {

// Whether the bot was added to the server.
bool bot_in_server(store::Reader& reader, std::int64_t bot_id, std::int64_t server_id);

// What a bot may do in a text channel: nothing in a server it was not added to; there, what the
// server's default role grants, with the channel's overrides for that role. A bot holds no roles
// of its own, so it never sees or posts where a plain member may not. 0 for an unknown channel.
// Every right of a bot is decided here.
std::int64_t bot_channel_bits(store::Reader& reader, std::int64_t bot_id, std::int64_t channel_id);

// Whether `bot_channel_bits` grant every bit of `wanted`.
bool bot_may(store::Reader& reader, std::int64_t bot_id, std::int64_t channel_id, std::int64_t wanted);

}  // namespace kavro::chat
