#include "chat/administration/administration.h"

#include <memory>

#include "chat/administration/channel_permissions.h"
#include "chat/administration/roles.h"
#include "chat/administration/server_appearance.h"
#include "service/request_binding.h"

namespace kavro::chat {

void bind_administration(store::Database& db, realtime::Namespace& chat, CallRights& calls) {
  const auto roles = std::make_shared<ServerRoles>(db);
  // A new role holds nothing and nobody; the order of roles ranks members but grants no right.
  bind_requests(chat, roles,
                {
                    {"server:role:list", &ServerRoles::list},
                    {"server:role:create", &ServerRoles::create},
                    {"server:role:reorder", &ServerRoles::reorder},
                });
  bind_rights_requests(chat, roles, calls, server_scope,
                       {
                           {"server:role:update", &ServerRoles::update, CallEnd::no_permission},
                           {"server:role:delete", &ServerRoles::remove, CallEnd::no_permission},
                           {"server:member:role:add", &ServerRoles::add_to_member, CallEnd::no_permission},
                           {"server:member:role:remove", &ServerRoles::remove_from_member, CallEnd::no_permission},
                       });
  const auto overrides = std::make_shared<ChannelPermissions>(db);
  bind_requests(chat, overrides, {{"channel:permissions:list", &ChannelPermissions::list}});
  bind_rights_requests(chat, overrides, calls, channel_scope,
                       {
                           {"channel:permission:set", &ChannelPermissions::set, CallEnd::no_permission},
                           {"channel:permission:delete", &ChannelPermissions::remove, CallEnd::no_permission},
                       });
  bind_requests(chat, std::make_shared<ServerAppearance>(db),
                {
                    {"server:updateIcon", &ServerAppearance::set_icon},
                    {"server:updateBanner", &ServerAppearance::set_banner},
                    {"server:deleteBanner", &ServerAppearance::remove_banner},
                });
}

}  // namespace kavro::chat
