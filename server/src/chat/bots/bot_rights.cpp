#include "chat/bots/bot_rights.h"

#include "chat/permissions/server_grants.h"

namespace kavro::chat {

bool bot_in_server(store::Reader& r, std::int64_t bot_id, std::int64_t server_id) {
  return r.query_one("SELECT 1 FROM server_bots WHERE server_id = ? AND bot_id = ?", {server_id, bot_id}).has_value();
}

bool bot_may(store::Reader& r, std::int64_t bot_id, std::int64_t channel_id, Mask wanted) {
  return channel_rights(r, channel_id, Subject::bot(bot_id)).has(wanted);
}

}  // namespace kavro::chat
