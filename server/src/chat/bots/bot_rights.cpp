#include "chat/bots/bot_rights.h"

#include "chat/servers/server_access.h"

namespace kavro::chat {

bool bot_in_server(store::Reader& r, std::int64_t bot_id, std::int64_t server_id) {
  return r.query_one("SELECT 1 FROM server_bots WHERE server_id = ? AND bot_id = ?", {server_id, bot_id}).has_value();
}

std::int64_t bot_channel_bits(store::Reader& r, std::int64_t bot_id, std::int64_t channel_id) {
  const auto server_id = channel_server(r, channel_id);
  if (!server_id || !bot_in_server(r, bot_id, *server_id)) return 0;
  return everyone_bits(r, *server_id);
}

bool bot_may(store::Reader& r, std::int64_t bot_id, std::int64_t channel_id, std::int64_t wanted) {
  return grants(bot_channel_bits(r, bot_id, channel_id), wanted);
}

}  // namespace kavro::chat
