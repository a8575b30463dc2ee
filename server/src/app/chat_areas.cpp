#include "app/chat_areas.h"

#include <utility>

#include "chat/e2ee/e2ee_binding.h"
#include "chat/friends/friendships.h"
#include "chat/groups/groups.h"
#include "chat/messages/call_logs.h"
#include "chat/messages/messages.h"
#include "chat/presence/presence_service.h"
#include "chat/servers/invite_link.h"
#include "chat/servers/servers.h"
#include "chat/typing/typing_relay.h"
#include "chat/users/user_profiles.h"

namespace kavro::app {

void bind_chat_areas(ChatAreaDeps deps) {
  auto& [db, chat, router, workers, loop, outbound, config, media, grants] = deps;
  chat::bind_presence(db, chat);
  chat::bind_messages(db, chat);
  chat::bind_call_logs(db, chat, grants);
  chat::bind_groups(db, chat);
  chat::bind_media(db, chat, router, workers, std::move(media));
  chat::bind_friends(db, chat);
  chat::bind_user_profiles(db, chat);
  chat::bind_servers(db, chat);
  chat::add_invite_link_route(router);
  chat::bind_typing(db, chat);
  chat::bind_e2ee(db, chat);
}

}  // namespace kavro::app
