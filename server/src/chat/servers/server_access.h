#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/database.h"

namespace kavro::chat {

// Who is in which server. What a member may do there is chat/permissions' to say.

bool is_member(store::Reader& reader, std::int64_t server_id, std::int64_t user_id);

// The server a channel belongs to; nothing for a channel that does not exist.
std::optional<std::int64_t> channel_server(store::Reader& reader, std::int64_t channel_id);

// Every member of the server, ascending.
std::vector<std::int64_t> server_member_ids(store::Reader& reader, std::int64_t server_id);

// Everyone who shares at least one server with the user, the user left out, ascending.
std::vector<std::int64_t> server_peers(store::Reader& reader, std::int64_t user_id);

}  // namespace kavro::chat
