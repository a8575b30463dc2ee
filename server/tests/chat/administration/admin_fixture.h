#pragma once

// A server of `owner_` made through the service, with an administrator, a moderator and a plain
// member, and the administration areas to act on it.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/administration/channel_permissions.h"
#include "chat/administration/roles.h"
#include "chat/administration/server_appearance.h"
#include "chat/permissions/mask_text.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/servers_fixture.h"

namespace kavro::chat {

class AdminFixture : public ServersFixture {
 protected:
  AdminFixture() {
    for (const auto user : {admin_, moderator_, member_}) add_member(server_, user);
    admin_role_ = make_role("Admins", permission::administrator, admin_);
    moderator_role_ = make_role("Moderators", permission::manage_roles | permission::kick_members, moderator_);
    helper_role_ = make_role("Helpers", permission::manage_messages);
  }

  // A role made and shaped by the owner, held by `holder` when given. Each new role starts at the
  // bottom, so later roles rank lower.
  std::int64_t make_role(const char* name, Mask bits, std::int64_t holder = 0) {
    const auto role =
        answer(roles_.create(owner_, {{"serverId", server_}, {"name", name}})).at("role").at("id").get<std::int64_t>();
    answer(roles_.update(owner_, {{"serverId", server_}, {"roleId", role}, {"permissions", std::to_string(bits)}}));
    if (holder != 0) give(role, holder);
    return role;
  }
  void give(std::int64_t role, std::int64_t user) {
    answer(roles_.add_to_member(owner_, {{"serverId", server_}, {"targetUserId", user}, {"roleId", role}}));
  }
  std::int64_t everyone_role() {
    return count("SELECT id FROM server_roles WHERE server_id = ? AND is_everyone = 1", {server_});
  }
  std::int64_t text_channel() {
    return count("SELECT id FROM channels WHERE server_id = ? AND type = 'text' ORDER BY id LIMIT 1", {server_});
  }
  std::int64_t voice_channel() {
    return count("SELECT id FROM channels WHERE server_id = ? AND type = 'voice' ORDER BY id LIMIT 1", {server_});
  }
  Outcome set_override(std::int64_t caller, std::int64_t channel, const char* type, std::int64_t target,
                       const std::string& allow, const std::string& deny) {
    return perms_.set(caller, {{"serverId", server_},
                               {"channelId", channel},
                               {"targetType", type},
                               {"targetId", target},
                               {"allow", allow},
                               {"deny", deny}});
  }
  Rights rights_in(std::int64_t user, std::optional<std::int64_t> channel = std::nullopt) {
    return db_.db().read([&](store::Reader& r) { return rights_of(r, server_, Subject::member(user), channel); });
  }
  // What the server's roles are, as a snapshot to compare before and after refused requests.
  std::string roles_table() {
    return db_.db().read([&](store::Reader& r) {
      std::string table;
      for (const auto& row :
           r.query("SELECT id, name, color, hoist, permissions, position FROM server_roles WHERE server_id = ? "
                   "ORDER BY id",
                   {server_})) {
        table += std::to_string(row.int64(0)) + row.text(1) + row.text(2) + std::to_string(row.int64(3)) + row.text(4) +
                 std::to_string(row.int64(5)) + ";";
      }
      for (const auto& row :
           r.query("SELECT user_id, role_id FROM server_member_roles WHERE server_id = ? ORDER BY 1, 2", {server_})) {
        table += std::to_string(row.int64(0)) + ":" + std::to_string(row.int64(1)) + ";";
      }
      return table;
    });
  }

  ServerRoles roles_{db_.db(), clock_.clock()};
  ChannelPermissions perms_{db_.db(), clock_.clock()};
  ServerAppearance appearance_{db_.db(), clock_.clock()};
  std::int64_t admin_ = add_user("admin");
  std::int64_t moderator_ = add_user("moderator");
  std::int64_t server_ = create_server(owner_);
  std::int64_t admin_role_ = 0;
  std::int64_t moderator_role_ = 0;
  std::int64_t helper_role_ = 0;
};

}  // namespace kavro::chat
