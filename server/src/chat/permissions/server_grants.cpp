#include "chat/permissions/server_grants.h"

#include "chat/permissions/mask_text.h"

namespace kavro::chat {
namespace {

using Channels = GrantScope::Channels;

void read_overrides(store::Reader& r, std::int64_t server_id, std::int64_t everyone_role, const GrantScope& scope,
                    ServerGrants& grants) {
  if (scope.channels == Channels::none) return;
  // No channel named: every channel of the server.
  const auto channel = scope.channels == Channels::one ? std::optional(scope.channel_id) : std::nullopt;
  for (const auto& row :
       r.query("SELECT o.channel_id, o.target_type, o.target_id, o.allow, o.deny FROM channel_overrides o"
               " JOIN channels c ON c.id = o.channel_id WHERE c.server_id = ? AND (? IS NULL OR o.channel_id = ?)",
               {server_id, channel, channel})) {
    auto& overrides = grants.channels[row.int64(0)];
    const auto target = row.int64(2);
    const Override override{mask_bits(row.text(3)), mask_bits(row.text(4))};
    if (row.text(1) == "member") {
      overrides.members[target] = override;
    } else if (target == everyone_role) {
      overrides.everyone = override;
    } else if (grants.roles.contains(target)) {
      overrides.roles[target] = override;
    }
  }
  if (scope.channels == Channels::one) grants.channels.try_emplace(scope.channel_id);
}

}  // namespace

std::optional<ServerGrants> read_grants(store::Reader& r, std::int64_t server_id, const GrantScope& scope) {
  const auto server = r.query_one("SELECT owner_id FROM servers WHERE id = ?", {server_id});
  if (!server) return std::nullopt;
  ServerGrants grants;
  grants.owner_id = server->int64(0);
  std::int64_t everyone_role = 0;
  for (const auto& row :
       r.query("SELECT id, position, permissions, is_everyone FROM server_roles WHERE server_id = ?", {server_id})) {
    const auto mask = mask_bits(row.text(2));
    if (row.int64(3) != 0) {
      everyone_role = row.int64(0);
      grants.everyone = mask;
    } else {
      grants.roles[row.int64(0)] = ServerGrants::Role{row.int64(1), mask};
    }
  }
  read_overrides(r, server_id, everyone_role, scope, grants);
  if (scope.bot) {
    if (r.query_one("SELECT 1 FROM server_bots WHERE server_id = ? AND bot_id = ?", {server_id, *scope.bot})) {
      grants.bots.insert(*scope.bot);
    }
    return grants;
  }
  const auto& member = scope.member;
  const auto& second = scope.second_member;
  for (const auto& row :
       r.query("SELECT user_id FROM server_members WHERE server_id = ? AND (? IS NULL OR user_id = ? OR user_id = ?)",
               {server_id, member, member, second})) {
    grants.member_roles.try_emplace(row.int64(0));
  }
  for (const auto& row : r.query("SELECT user_id, role_id FROM server_member_roles"
                                 " WHERE server_id = ? AND (? IS NULL OR user_id = ? OR user_id = ?)",
                                 {server_id, member, member, second})) {
    const auto held = grants.member_roles.find(row.int64(0));
    if (held != grants.member_roles.end() && grants.roles.contains(row.int64(1))) held->second.push_back(row.int64(1));
  }
  return grants;
}

Rights rights_of(store::Reader& r, std::int64_t server_id, Subject subject, std::optional<std::int64_t> channel_id) {
  GrantScope scope;
  if (subject.kind == Subject::Kind::member) {
    scope.member = subject.id;
  } else {
    scope.bot = subject.id;
  }
  if (channel_id) {
    scope.channels = Channels::one;
    scope.channel_id = *channel_id;
    // A channel of another server has no rights in this one.
    const auto channel = r.query_one("SELECT server_id FROM channels WHERE id = ?", {*channel_id});
    if (!channel || channel->int64(0) != server_id) return Rights{.subject = subject};
  }
  const auto grants = read_grants(r, server_id, scope);
  if (!grants) return Rights{.subject = subject};
  return rights(*grants, subject, channel_id);
}

std::optional<RightsPair> rights_of_pair(store::Reader& r, std::int64_t server_id, std::int64_t actor,
                                         std::int64_t target) {
  const auto grants = read_grants(r, server_id, {.member = actor, .second_member = target});
  if (!grants) return std::nullopt;
  return RightsPair{rights(*grants, Subject::member(actor)), rights(*grants, Subject::member(target))};
}

Rights channel_rights(store::Reader& r, std::int64_t channel_id, Subject subject) {
  const auto channel = r.query_one("SELECT server_id FROM channels WHERE id = ?", {channel_id});
  if (!channel) return Rights{.subject = subject};
  return rights_of(r, channel->int64(0), subject, channel_id);
}

bool can_view_channel(store::Reader& r, std::int64_t user_id, std::int64_t channel_id) {
  return channel_rights(r, channel_id, Subject::member(user_id)).has(permission::view_channel);
}

std::vector<std::int64_t> channel_viewers(store::Reader& r, std::int64_t channel_id) {
  const auto channel = r.query_one("SELECT server_id FROM channels WHERE id = ?", {channel_id});
  if (!channel) return {};
  const auto grants =
      read_grants(r, channel->int64(0), GrantScope{.channels = Channels::one, .channel_id = channel_id});
  if (!grants) return {};
  return channel_viewers(*grants, channel_id);
}

std::vector<std::int64_t> channel_viewers(const ServerGrants& grants, std::int64_t channel_id) {
  std::vector<std::int64_t> viewers;
  for (const auto& [user_id, roles] : grants.member_roles) {
    if (rights(grants, Subject::member(user_id), channel_id).has(permission::view_channel)) {
      viewers.push_back(user_id);
    }
  }
  return viewers;
}

std::map<std::int64_t, std::vector<std::int64_t>> channel_sight(store::Reader& r, std::int64_t server_id) {
  std::map<std::int64_t, std::vector<std::int64_t>> sight;
  const auto grants = read_grants(r, server_id, GrantScope{.channels = Channels::all});
  if (!grants) return sight;
  for (const auto& row : r.query("SELECT id FROM channels WHERE server_id = ?", {server_id})) {
    sight[row.int64(0)] = channel_viewers(*grants, row.int64(0));
  }
  return sight;
}

std::string permission_bits_text(const Rights& rights) {
  if (rights.administrator) return "-1";
  return std::to_string(rights.mask);
}

}  // namespace kavro::chat
