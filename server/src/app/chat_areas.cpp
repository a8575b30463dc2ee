#include "app/chat_areas.h"

#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "chat/activity_icons/activity_icons.h"
#include "chat/administration/administration.h"
#include "chat/assistant/assistant.h"
#include "chat/bots/bots_binding.h"
#include "chat/common/channel_feed.h"
#include "chat/e2ee/e2ee_binding.h"
#include "chat/feedback/feedback.h"
#include "chat/friends/friendships.h"
#include "chat/gifs/gif_favorites.h"
#include "chat/gifs/gif_relay.h"
#include "chat/groups/groups.h"
#include "chat/messages/call_logs.h"
#include "chat/messages/messages.h"
#include "chat/music/music_link.h"
#include "chat/notes/notes.h"
#include "chat/presence/presence_service.h"
#include "chat/reports/reports.h"
#include "chat/servers/invite_link.h"
#include "chat/servers/servers.h"
#include "chat/typing/typing_relay.h"
#include "chat/users/user_profiles.h"
#include "chat/webhooks/webhooks.h"
#include "security/secret_key.h"
#include "service/request_binding.h"

namespace kavro::app {
namespace {

// A key that seals third parties' secrets at rest (music-service tokens, bots' event signing
// secrets), derived from the server secret for that one use.
security::SecretKey sealing_key(const ServerConfig& config, std::string_view purpose) {
  const auto derived = Secret::from_hex(derived_key(config, purpose));
  return security::SecretKey(std::span<const std::uint8_t, security::SecretKey::size>(derived->bytes()));
}

}  // namespace

void bind_chat_areas(ChatAreaDeps deps) {
  auto& [db, chat, router, workers, loop, outbound, config, chat_url, media, grants, direct_logs, call_rights] = deps;
  // What members, bots and webhooks post in channels, for the bots of each server.
  const auto channel_feed = std::make_shared<chat::ChannelFeed>();
  const auto activities = std::make_shared<chat::ActivityBoard>();
  chat::bind_presence(db, chat, activities);
  chat::bind_messages(db, chat, channel_feed);
  chat::bind_call_logs(db, chat, grants, direct_logs);
  chat::bind_groups(db, chat, call_rights);
  chat::bind_media(db, chat, router, workers, std::move(media));
  chat::bind_friends(db, chat, chat::activity_lookup(activities));
  chat::bind_user_profiles(db, chat, chat::activity_lookup(activities));
  chat::bind_servers(db, chat, chat::activity_lookup(activities), call_rights);
  chat::bind_administration(db, chat, call_rights);
  chat::add_invite_link_route(router);
  chat::add_activity_icon_route(router, outbound, config.activity_icon_base);
  chat::bind_typing(db, chat);
  chat::bind_e2ee(db, chat);
  chat::add_notes_routes(db, router);
  chat::add_feedback_route(db, router);
  chat::add_assistant_routes(db, outbound, {config.assistant_url, config.assistant_model, config.assistant_key},
                             router);
  chat::bind_gif_favorites(db, chat);
  chat::add_gif_routes(router, outbound, {config.gif_provider_url, config.gif_provider_key});
  chat::add_report_routes(db, router);
  chat::add_music_routes(
      router, std::make_shared<chat::MusicLinks>(
                  db, outbound,
                  chat::MusicService{config.music_accounts_url, config.music_api_url, config.music_client_id,
                                     config.music_client_secret},
                  sealing_key(config, "kavro music tokens"), chat_url + "/api/spotify/callback",
                  [&chat = chat](std::int64_t user, bool connected) {
                    chat::deliver(chat, {chat::Push{{user}, "spotify:connected", {{"connected", connected}}}});
                  }));
  chat::bind_webhooks(db, chat, router, channel_feed);
  chat::bind_bots({db, chat, router, outbound, sealing_key(config, "kavro bot event secrets"), channel_feed});
}

}  // namespace kavro::app
