#include "chat/bots/bot_events.h"

#include <utility>
#include <vector>

#include "chat/bots/bot_rights.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// The fields of a channel message that "message.create" carries.
json message_data(const json& message) {
  json data = json::object();
  for (const char* field : {"id", "channel_id", "sender_id", "content", "sender_username", "bot_id", "webhook_id"}) {
    const auto found = message.find(field);
    data[field] = found == message.end() ? json(nullptr) : *found;
  }
  return data;
}

}  // namespace

BotEvents::BotEvents(store::Database& db, realtime::Namespace& chat, net::OutboundHttp& outbound,
                     security::SecretBox box, base::Clock clock)
    : db_(db), chat_(chat), poster_(outbound), box_(std::move(box)), clock_(std::move(clock)) {}

json BotEvents::event(std::string type, std::int64_t server_id, std::int64_t channel_id, json data) const {
  return {{"type", std::move(type)},
          {"serverId", server_id},
          {"channelId", channel_id},
          {"data", std::move(data)},
          {"ts", iso_time(clock_())}};
}

bool BotEvents::listening(store::Reader& r, std::int64_t bot_id) const {
  const auto row = r.query_one("SELECT events_enabled, event_url FROM bots WHERE id = ?", {bot_id});
  if (!row || row->int64(0) == 0) return false;
  return row->optional_text(1).has_value() || chat_.room_size(realtime::bot_room(bot_id)) > 0;
}

void BotEvents::send(std::int64_t bot_id, const json& event) {
  const auto row = db_.read([&](store::Reader& r) {
    return r.query_one("SELECT event_url, event_secret FROM bots WHERE id = ? AND events_enabled = 1", {bot_id});
  });
  if (!row) return;
  deliver({bot_id, row->optional_text(0), row->is_null(1) ? std::nullopt : std::optional(row->blob(1))}, event);
}

void BotEvents::on_channel_post(const ChannelPost& post) {
  const auto author = post.message.find("bot_id");
  const auto author_bot = author != post.message.end() && author->is_number_integer() ? author->get<std::int64_t>() : 0;
  const auto listeners = db_.read([&](store::Reader& r) {
    std::vector<Listener> found;
    for (const auto& row :
         r.query("SELECT b.id, b.event_url, b.event_secret FROM server_bots sb JOIN bots b ON b.id = sb.bot_id"
                 " WHERE sb.server_id = ? AND b.events_enabled = 1 ORDER BY b.id",
                 {post.server_id})) {
      const auto bot_id = row.int64(0);
      if (bot_id == author_bot || !bot_may(r, bot_id, post.channel_id, permission::view_channel)) continue;
      found.push_back({bot_id, row.optional_text(1), row.is_null(2) ? std::nullopt : std::optional(row.blob(2))});
    }
    return found;
  });
  if (listeners.empty()) return;
  const auto created = event("message.create", post.server_id, post.channel_id, message_data(post.message));
  for (const auto& bot : listeners) deliver(bot, created);
}

void BotEvents::deliver(const Listener& bot, const json& event) {
  // One delivery per bot, to the socket it opened last: a command is answered once.
  if (const auto sockets = chat_.sockets_in(realtime::bot_room(bot.bot_id)); !sockets.empty()) {
    chat_.emit(sockets.back(), "bot:event", {event});
  }
  if (!bot.event_url || !bot.sealed_secret) return;
  const auto secret = box_.open(*bot.sealed_secret);
  if (const auto* opened = std::get_if<std::string>(&secret))
    poster_.post(bot.bot_id, *bot.event_url, *opened, event.dump());
}

}  // namespace kavro::chat
