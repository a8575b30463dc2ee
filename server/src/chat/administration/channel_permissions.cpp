#include "chat/administration/channel_permissions.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "chat/administration/channel_sight.h"
#include "chat/permissions/mask_text.h"
#include "chat/permissions/server_grants.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// Override changes may bring channels into or out of view for the whole server.
constexpr UserLimit kChangeLimit{60, 60'000};
constexpr const char* kNoRight = "You don't have permission to manage this channel's permissions.";

// The channel a request names, and the caller's rights in it, when they may edit its overrides.
struct EditedChannel {
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
  Rights actor;
};

Checked<EditedChannel> edited_channel(store::Reader& r, std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto channel_id = positive_id(payload, "channelId");
  const auto row =
      channel_id ? r.query_one("SELECT server_id FROM channels WHERE id = ?", {*channel_id}) : std::nullopt;
  if (!row) return fail("Channel not found.");
  const auto server_id = row->int64(0);
  // Writes name the server too, which must be the channel's.
  if (present(payload, "serverId") && positive_id(payload, "serverId") != server_id) return fail("Channel not found.");
  auto actor = rights_of(r, server_id, Subject::member(caller), *channel_id);
  if (!actor.has(permission::view_channel)) return fail("Channel not found.");
  if (!actor.has(permission::manage_roles) && !actor.has(permission::manage_channel_permissions)) return fail(kNoRight);
  return EditedChannel{server_id, *channel_id, actor};
}

struct Target {
  std::string type;  // "role" or "member"
  std::int64_t id = 0;
};

// The role or member an override is for, when the caller may set one for them.
Checked<Target> target_of(store::Reader& r, const EditedChannel& channel, const json& payload) {
  const auto* type = string_field(payload, "targetType");
  const auto id = positive_id(payload, "targetId");
  if (!type || (*type != "role" && *type != "member") || !id) return fail("Invalid override target.");
  if (*type == "role") {
    const auto role =
        r.query_one("SELECT position FROM server_roles WHERE id = ? AND server_id = ?", {*id, channel.server_id});
    if (!role) return fail("Role not found.");
    if (!above_role(channel.actor, role->int64(0))) return fail("You can only manage roles below your highest role.");
  } else {
    const auto member = rights_of(r, channel.server_id, Subject::member(*id));
    if (!member.in_server) return fail("Member not found.");
    if (member.subject != channel.actor.subject && !outranks(channel.actor, member)) {
      return fail("You can only manage members ranked below you.");
    }
  }
  return Target{*type, *id};
}

struct Masks {
  std::string allow = "0";
  std::string deny = "0";
};

Masks stored(store::Reader& r, std::int64_t channel_id, const Target& target) {
  const auto row = r.query_one(
      "SELECT allow, deny FROM channel_overrides WHERE channel_id = ? AND target_type = ? AND target_id = ?",
      {channel_id, target.type, target.id});
  return row ? Masks{row->text(0), row->text(1)} : Masks{};
}

Mask changed_bits(const Masks& from, const Masks& to) {
  return (mask_bits(from.allow) ^ mask_bits(to.allow)) | (mask_bits(from.deny) ^ mask_bits(to.deny));
}

}  // namespace

ChannelPermissions::ChannelPermissions(store::Database& db, base::Clock clock)
    : db_(db), change_limit_(kChangeLimit, "You're changing permissions too fast.", std::move(clock)) {}

Outcome ChannelPermissions::list(std::int64_t caller, const json& payload) {
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto channel = edited_channel(r, caller, payload);
    if (!channel) return channel.failure();
    json overwrites = json::array();
    for (const auto& row :
         r.query("SELECT target_type, target_id, allow, deny FROM channel_overrides WHERE channel_id = ?"
                 " ORDER BY target_type DESC, target_id",
                 {channel->channel_id})) {
      overwrites.push_back(
          {{"target_type", row.text(0)}, {"target_id", row.int64(1)}, {"allow", row.text(2)}, {"deny", row.text(3)}});
    }
    return Reply{{{"overwrites", std::move(overwrites)}}, {}};
  });
}

Outcome ChannelPermissions::set(std::int64_t caller, const json& payload) { return write(caller, payload, true); }

Outcome ChannelPermissions::remove(std::int64_t caller, const json& payload) { return write(caller, payload, false); }

Outcome ChannelPermissions::write(std::int64_t caller, const json& payload, bool keep) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto channel = edited_channel(tx, caller, payload);
    if (!channel) return channel.failure();
    const auto target = target_of(tx, *channel, payload);
    if (!target) return target.failure();
    Masks wanted;
    if (keep) {
      const auto allow = payload.contains("allow") ? mask_field(payload.at("allow")) : std::nullopt;
      const auto deny = payload.contains("deny") ? mask_field(payload.at("deny")) : std::nullopt;
      if (!allow || !deny) return fail("Invalid permissions.");
      wanted = Masks{*allow, *deny};
    }
    const auto before = stored(tx, channel->channel_id, *target);
    if (!may_hand_out(channel->actor, changed_bits(before, wanted))) {
      return fail("You can't grant or withdraw permissions you don't have.");
    }
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    const ChannelSight sight(tx, channel->server_id);
    if (wanted.allow == "0" && wanted.deny == "0") {
      tx.exec("DELETE FROM channel_overrides WHERE channel_id = ? AND target_type = ? AND target_id = ?",
              {channel->channel_id, target->type, target->id});
    } else {
      tx.exec(
          "INSERT INTO channel_overrides (channel_id, target_type, target_id, allow, deny) VALUES (?, ?, ?, ?, ?)"
          " ON CONFLICT (channel_id, target_type, target_id) DO UPDATE SET allow = excluded.allow, deny = "
          "excluded.deny",
          {channel->channel_id, target->type, target->id, wanted.allow, wanted.deny});
    }
    return Reply{json::object(), sight.changes(tx)};
  });
}

}  // namespace kavro::chat
