#include "chat/administration/administration.h"

#include <memory>

#include "chat/administration/channel_permissions.h"
#include "chat/administration/roles.h"
#include "chat/administration/server_appearance.h"
#include "chat/common/request_binding.h"

namespace kavro::chat {

void bind_administration(store::Database& db, realtime::Namespace& chat) {
  bind_requests(chat, std::make_shared<ServerRoles>(db),
                {
                    {"server:role:list", &ServerRoles::list},
                    {"server:role:create", &ServerRoles::create},
                    {"server:role:update", &ServerRoles::update},
                    {"server:role:delete", &ServerRoles::remove},
                    {"server:role:reorder", &ServerRoles::reorder},
                    {"server:member:role:add", &ServerRoles::add_to_member},
                    {"server:member:role:remove", &ServerRoles::remove_from_member},
                });
  bind_requests(chat, std::make_shared<ChannelPermissions>(db),
                {
                    {"channel:permissions:list", &ChannelPermissions::list},
                    {"channel:permission:set", &ChannelPermissions::set},
                    {"channel:permission:delete", &ChannelPermissions::remove},
                });
  bind_requests(chat, std::make_shared<ServerAppearance>(db),
                {
                    {"server:updateIcon", &ServerAppearance::set_icon},
                    {"server:updateBanner", &ServerAppearance::set_banner},
                    {"server:deleteBanner", &ServerAppearance::remove_banner},
                });
}

}  // namespace kavro::chat
