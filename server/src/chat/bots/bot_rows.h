#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace kavro::chat {

// How a bot is shown, to each who sees it.

// To its owner: {id, name, username, avatar_url, token_prefix, event_url, events_enabled}; never
// its token or secret. Nothing for a bot that is gone.
std::optional<nlohmann::json> owned_bot_json(store::Reader& reader, std::int64_t bot_id);

// To itself (the bot interface's "me" and the gateway's "bot:ready"): {id, name, username,
// avatar_url, servers: [{id, name}]}.
std::optional<nlohmann::json> bot_identity_json(store::Reader& reader, std::int64_t bot_id);

// The servers the bot was added to: [{id, name}], in the order it was added.
nlohmann::json bot_servers_json(store::Reader& reader, std::int64_t bot_id);

// To the members of a server it is in: {id, name, username, avatar_url, added_at, added_by}.
std::optional<nlohmann::json> server_bot_json(store::Reader& reader, std::int64_t server_id, std::int64_t bot_id);

// Every bot of the server as above, in the order they were added.
nlohmann::json server_bots_json(store::Reader& reader, std::int64_t server_id);

}  // namespace kavro::chat
