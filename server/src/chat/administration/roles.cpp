#include "chat/administration/roles.h"

#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "chat/administration/channel_sight.h"
#include "chat/permissions/acting.h"
#include "chat/permissions/mask_text.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "chat/servers/server_rows.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kRolesMax = 250;
constexpr const char* kDefaultColor = "#99aab5";
// Role changes push to the whole server.
constexpr UserLimit kChangeLimit{30, 60'000};
constexpr const char* kNoRight = "You don't have permission to manage roles.";

constexpr store::Sql kRoleById =
    "SELECT id, name, color, hoist, permissions, position, is_everyone FROM server_roles WHERE id = ? AND server_id = "
    "?";

json role_json(const store::Row& row) {
  return json{{"id", row.int64(0)},
              {"name", row.text(1)},
              {"color", row.text(2)},
              {"hoist", row.int64(3) != 0},
              {"permissions", row.text(4)},
              {"position", row.int64(5)},
              {"is_everyone", row.int64(6) != 0}};
}

json role_of(store::Reader& r, std::int64_t server_id, std::int64_t role_id) {
  return role_json(*r.query_one(kRoleById, {role_id, server_id}));
}

// "#" and six hexadecimal digits, kept in lower case.
Checked<std::string> color_field(const json& payload) {
  const auto* given = string_field(payload, "color");
  if (!given || given->size() != 7 || (*given)[0] != '#') return fail("A role color is # and six hex digits.");
  std::string color = "#";
  for (const char c : given->substr(1)) {
    if (base::hex_digit_value(c) < 0) return fail("A role color is # and six hex digits.");
    color += base::ascii_lower(c);
  }
  return color;
}

// The role named by `roleId` in the acting server; the default role is refused with `everyone`
// unless that is null.
Checked<store::Row> role_in(store::Reader& r, const Acting& acting, const json& payload, const char* everyone) {
  const auto role_id = positive_id(payload, "roleId");
  auto row = role_id ? r.query_one(kRoleById, {*role_id, acting.server_id}) : std::nullopt;
  if (!row) return fail("Role not found.");
  if (everyone && row->int64(6) != 0) return fail(everyone);
  if (!above_role(acting.actor, row->int64(5))) return fail("You can only manage roles below your highest role.");
  return std::move(*row);
}

Push reordered(store::Reader& r, std::int64_t server_id) {
  return Push{server_member_ids(r, server_id), "server:roles:reordered", {{"serverId", server_id}}};
}

}  // namespace

ServerRoles::ServerRoles(store::Database& db, base::Clock clock)
    : db_(db), clock_(clock), change_limit_(kChangeLimit, "You're changing roles too fast.", std::move(clock)) {}

Outcome ServerRoles::list(std::int64_t caller, const json& payload) {
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto acting = acting_in_server(r, caller, payload, 0, kNoRight);
    if (!acting) return acting.failure();
    json roles = json::array();
    for (const auto& row : r.query("SELECT id, name, color, hoist, permissions, position, is_everyone FROM server_roles"
                                   " WHERE server_id = ? ORDER BY is_everyone, position DESC, id",
                                   {acting->server_id})) {
      roles.push_back(role_json(row));
    }
    return Reply{{{"roles", std::move(roles)}}, {}};
  });
}

Outcome ServerRoles::create(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, permission::manage_roles, kNoRight);
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    auto name = server_name_field(payload, "name", "Role");
    if (!name) return name.failure();
    auto color = present(payload, "color") ? color_field(payload) : Checked<std::string>(std::string(kDefaultColor));
    if (!color) return color.failure();
    if (acting->grants.roles.size() >= kRolesMax) return fail("A server can have at most 250 roles.");
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    // New roles start at the bottom, where whoever made them may go on to shape them.
    const bool moved =
        tx.exec("UPDATE server_roles SET position = position + 1 WHERE server_id = ? AND is_everyone = 0", {server_id})
            .changes > 0;
    const auto role_id = tx.exec(
                               "INSERT INTO server_roles (server_id, name, color, permissions, position, created_at)"
                               " VALUES (?, ?, ?, '0', 1, ?)",
                               {server_id, *name, *color, clock_()})
                             .last_insert_id;
    auto role = role_of(tx, server_id, role_id);
    Reply reply{
        {{"role", role}},
        {Push{server_member_ids(tx, server_id), "server:role:created", {{"serverId", server_id}, {"role", role}}}}};
    if (moved) reply.pushes.push_back(reordered(tx, server_id));
    return reply;
  });
}

Outcome ServerRoles::update(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, permission::manage_roles, kNoRight);
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    const auto role = role_in(tx, *acting, payload, nullptr);
    if (!role) return role.failure();
    const auto role_id = role->int64(0);
    const bool everyone = role->int64(6) != 0;

    // Every field is checked before anything is written, so a refusal changes nothing.
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<bool> hoist;
    std::optional<std::string> mask;
    if (present(payload, "name")) {
      auto given = server_name_field(payload, "name", "Role");
      if (!given) return given.failure();
      name = *given;
    }
    if (present(payload, "color")) {
      auto given = color_field(payload);
      if (!given) return given.failure();
      color = *given;
    }
    if (present(payload, "hoist")) {
      if (!payload.at("hoist").is_boolean()) return fail("Invalid display setting.");
      hoist = payload.at("hoist").get<bool>();
    }
    if (present(payload, "permissions")) {
      mask = mask_field(payload.at("permissions"));
      if (!mask) return fail("Invalid permissions.");
      if (!may_hand_out(acting->actor, mask_bits(role->text(4)) ^ mask_bits(*mask))) {
        return fail("You can't grant or withdraw permissions you don't have.");
      }
    }
    if (!name && !color && !hoist && !mask) return fail("Nothing to change.");
    if (everyone && (name || color || hoist)) return fail("The default role keeps its name, color and display.");
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;

    const ChannelSight sight(tx, server_id);
    if (name) tx.exec("UPDATE server_roles SET name = ? WHERE id = ?", {*name, role_id});
    if (color) tx.exec("UPDATE server_roles SET color = ? WHERE id = ?", {*color, role_id});
    if (hoist) tx.exec("UPDATE server_roles SET hoist = ? WHERE id = ?", {*hoist ? 1 : 0, role_id});
    if (mask) tx.exec("UPDATE server_roles SET permissions = ? WHERE id = ?", {*mask, role_id});
    auto updated = role_of(tx, server_id, role_id);
    Reply reply{
        {{"role", updated}},
        {Push{server_member_ids(tx, server_id), "server:role:updated", {{"serverId", server_id}, {"role", updated}}}}};
    append(reply.pushes, sight.changes(tx));
    return reply;
  });
}

Outcome ServerRoles::remove(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, permission::manage_roles, kNoRight);
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    const auto role = role_in(tx, *acting, payload, "The default role can't be deleted.");
    if (!role) return role.failure();
    const auto role_id = role->int64(0);
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    const ChannelSight sight(tx, server_id);
    // Its holders and its channel overrides go with it.
    tx.exec("DELETE FROM server_roles WHERE id = ?", {role_id});
    const bool moved = tx.exec(
                             "UPDATE server_roles SET position = position - 1 WHERE server_id = ? AND is_everyone = 0 "
                             "AND position > ?",
                             {server_id, role->int64(5)})
                           .changes > 0;
    Reply reply{
        json::object(),
        {Push{
            server_member_ids(tx, server_id), "server:role:deleted", {{"serverId", server_id}, {"roleId", role_id}}}}};
    if (moved) reply.pushes.push_back(reordered(tx, server_id));
    append(reply.pushes, sight.changes(tx));
    return reply;
  });
}

Outcome ServerRoles::reorder(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, permission::manage_roles, kNoRight);
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    const auto& roles = acting->grants.roles;
    const auto ids = payload.find("roleIds");
    if (ids == payload.end() || !ids->is_array() || ids->size() != roles.size()) {
      return fail("Name every role but the default one, once each.");
    }
    std::vector<std::int64_t> order;
    std::set<std::int64_t> seen;
    for (const auto& value : *ids) {
      const auto id = positive_id(value);
      if (!id || !roles.contains(*id) || !seen.insert(*id).second) {
        return fail("Name every role but the default one, once each.");
      }
      order.push_back(*id);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto from = roles.at(order[i]).position;
      const auto to = static_cast<std::int64_t>(i) + 1;
      if (from != to && !(above_role(acting->actor, from) && above_role(acting->actor, to))) {
        return fail("You can only move roles below your highest role.");
      }
    }
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    for (std::size_t i = 0; i < order.size(); ++i) {
      tx.exec("UPDATE server_roles SET position = ? WHERE id = ?", {static_cast<std::int64_t>(i) + 1, order[i]});
    }
    return Reply{json::object(), {reordered(tx, server_id)}};
  });
}

Outcome ServerRoles::add_to_member(std::int64_t caller, const json& payload) {
  return change_holding(caller, payload, true);
}

Outcome ServerRoles::remove_from_member(std::int64_t caller, const json& payload) {
  return change_holding(caller, payload, false);
}

Outcome ServerRoles::change_holding(std::int64_t caller, const json& payload, bool add) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, permission::manage_roles, kNoRight);
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    const auto role = role_in(tx, *acting, payload, "Every member holds the default role.");
    if (!role) return role.failure();
    const auto role_id = role->int64(0);
    const auto target_id = positive_id(payload, "targetUserId");
    const auto target = rights_of(tx, server_id, Subject::member(target_id.value_or(0)));
    if (!target.in_server) return fail("Member not found.");
    const auto& actor = acting->actor;
    if (!actor.owner && target.subject != actor.subject && !outranks(actor, target)) {
      return fail("You can only change the roles of members ranked below you.");
    }
    if (!may_hand_out(actor, mask_bits(role->text(4)))) return fail("You can't hand out permissions you don't have.");
    const bool held =
        tx.query_one("SELECT 1 FROM server_member_roles WHERE server_id = ? AND user_id = ? AND role_id = ?",
                     {server_id, *target_id, role_id})
            .has_value();
    if (held == add) return Reply{};
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    const ChannelSight sight(tx, server_id);
    if (add) {
      tx.exec("INSERT INTO server_member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)",
              {server_id, *target_id, role_id});
    } else {
      tx.exec("DELETE FROM server_member_roles WHERE server_id = ? AND user_id = ? AND role_id = ?",
              {server_id, *target_id, role_id});
    }
    Reply reply{json::object(),
                {Push{server_member_ids(tx, server_id),
                      add ? "server:member:role:added" : "server:member:role:removed",
                      {{"serverId", server_id}, {"userId", *target_id}, {"roleId", role_id}}}}};
    append(reply.pushes, sight.changes(tx));
    return reply;
  });
}

}  // namespace kavro::chat
