#include "chat/servers/members.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "chat/common/user_cards.h"
#include "chat/permissions/acting.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kReasonMaxUnits = 512;

const char* standing(const Rights& rights) {
  if (rights.owner) return "owner";
  return rights.administrator ? "admin" : "member";
}

struct Removal {
  std::int64_t server_id = 0;
  std::int64_t target = 0;
};

// The checks kick and ban share: the caller is a member holding `right`, the target another
// member ranked below them, never the owner.
Checked<Removal> removal(store::Reader& r, std::int64_t caller, const json& payload, Mask right, const char* refusal) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto server_id = positive_id(payload, "serverId");
  const auto target_id = positive_id(payload, "targetUserId");
  const auto pair = server_id ? rights_of_pair(r, *server_id, caller, target_id.value_or(0)) : std::nullopt;
  if (!pair) return fail("Server not found.");
  const auto& [actor, target] = *pair;
  if (!actor.in_server) return fail("Server not found.");
  if (!actor.has(right)) return fail(refusal);
  if (!target.in_server) return fail("Member not found.");
  if (target.owner) return fail("The server owner can't be removed.");
  if (*target_id == caller) return fail("You can't remove yourself. Leave the server instead.");
  if (!outranks(actor, target)) return fail("You can only remove members ranked below you.");
  return Removal{*server_id, *target_id};
}

// The remaining members hear that the member left; the removed user's own clients drop the server
// and say why (`reason`: "kicked" or "banned").
Reply removed(store::Transaction& tx, const Removal& removal, const char* reason) {
  tx.exec("DELETE FROM server_members WHERE server_id = ? AND user_id = ?", {removal.server_id, removal.target});
  auto audience = server_member_ids(tx, removal.server_id);
  audience.push_back(removal.target);
  return Reply{
      json::object(),
      {Push{std::move(audience), "server:member-left", {{"serverId", removal.server_id}, {"userId", removal.target}}},
       Push{{removal.target}, "server:deleted", {{"serverId", removal.server_id}, {"reason", reason}}}}};
}

}  // namespace

ServerMembers::ServerMembers(store::Database& db, OnlineCheck online, ActivityLookup activities, base::Clock clock)
    : db_(db), online_(std::move(online)), activities_(std::move(activities)), clock_(std::move(clock)) {}

Outcome ServerMembers::list(std::int64_t caller, const json& payload) {
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto server_id = payload.is_object() ? positive_id(payload, "serverId") : std::nullopt;
    const auto grants = server_id ? read_grants(r, *server_id, {}) : std::nullopt;
    if (!grants || !grants->member_roles.contains(caller)) return fail("Server not found.");
    json members = json::array();
    for (const auto& row : r.query(
             "SELECT u.id, u.username, u.display_name, u.avatar_url, u.custom_status, u.status "
             "FROM server_members m JOIN users u ON u.id = m.user_id WHERE m.server_id = ? ORDER BY m.joined_at, u.id",
             {*server_id})) {
      const auto user_id = row.int64(0);
      // The grants were read in this same transaction, every member with their custom roles.
      auto role_ids = grants->member_roles.at(user_id);
      std::sort(role_ids.begin(), role_ids.end());
      auto member = member_json(row, standing(rights(*grants, Subject::member(user_id))), json(role_ids),
                                shown_online(row.text(5), user_id, online_));
      show_activities(member, activities_);
      members.push_back(std::move(member));
    }
    return Reply{{{"members", std::move(members)}}, {}};
  });
}

Outcome ServerMembers::kick(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto checked = removal(tx, caller, payload, permission::kick_members, "You don't have permission to kick members.");
    if (!checked) return checked.failure();
    return removed(tx, *checked, "kicked");
  });
}

Outcome ServerMembers::ban(std::int64_t caller, const json& payload) {
  std::optional<std::string> reason;
  if (payload.is_object() && present(payload, "reason")) {
    const auto* given = string_field(payload, "reason");
    if (!given) return fail("Invalid reason.");
    const auto text = trim(*given);
    if (utf16_units(text) > kReasonMaxUnits) return fail("The reason can be at most 512 characters.");
    if (has_control_characters(text, Lines::many)) return fail("The reason cannot contain control characters.");
    if (!text.empty()) reason = std::string(text);
  }
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto checked = removal(tx, caller, payload, permission::ban_members, "You don't have permission to ban members.");
    if (!checked) return checked.failure();
    const auto& target = *checked;
    tx.exec(
        "INSERT INTO server_bans (server_id, user_id, reason, banned_by, created_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT DO NOTHING",
        {target.server_id, target.target, reason ? store::Value(*reason) : store::Value(nullptr), caller, now});
    return removed(tx, target, "banned");
  });
}

Outcome ServerMembers::unban(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting =
        acting_in_server(tx, caller, payload, permission::ban_members, "You don't have permission to ban members.");
    if (!acting) return acting.failure();
    const auto target = positive_id(payload, "targetUserId");
    if (!target ||
        tx.exec("DELETE FROM server_bans WHERE server_id = ? AND user_id = ?", {acting->server_id, *target}).changes ==
            0) {
      return fail("This user isn't banned.");
    }
    return Reply{};
  });
}

void bind_server_members(store::Database& db, realtime::Namespace& chat, ActivityLookup activities, CallRights& calls) {
  const auto service = std::make_shared<ServerMembers>(db, online_in(chat), std::move(activities));
  bind_requests(chat, service,
                {
                    {"server:members", &ServerMembers::list},
                    {"server:unban", &ServerMembers::unban},
                });
  bind_rights_requests(chat, service, calls, server_scope,
                       {
                           {"server:kick", &ServerMembers::kick, CallEnd::kicked},
                           {"server:ban", &ServerMembers::ban, CallEnd::banned},
                       });
}

}  // namespace kavro::chat
