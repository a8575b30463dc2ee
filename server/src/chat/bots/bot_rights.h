#pragma once

#include <cstdint>

#include "chat/permissions/permission_bits.h"
#include "store/database.h"

namespace kavro::chat {

// Whether the bot was added to the server.
bool bot_in_server(store::Reader& reader, std::int64_t bot_id, std::int64_t server_id);

// Whether the bot holds every bit of `wanted` in the channel, as the one permission function
// decides for a bot: nothing in a server it was not added to; there, the default role's mask
// with the channel's overrides for that role, since a bot holds no roles of its own.
bool bot_may(store::Reader& reader, std::int64_t bot_id, std::int64_t channel_id, Mask wanted);

}  // namespace kavro::chat
