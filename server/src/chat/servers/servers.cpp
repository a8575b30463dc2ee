#include "chat/servers/servers.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "chat/permissions/acting.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/discovery.h"
#include "chat/servers/invites.h"
#include "chat/servers/members.h"
#include "chat/servers/server_access.h"
#include "chat/servers/server_rows.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kTopicMaxUnits = 1024;
constexpr std::int64_t kSlowmodeMaxSeconds = 21600;
constexpr std::int64_t kUserLimitMax = 99;
// What pushes to a whole server, per user: new servers, new channels and categories, and changes.
constexpr UserLimit kServerLimit{10, 3'600'000};
constexpr UserLimit kChannelLimit{20, 60'000};
constexpr UserLimit kChangeLimit{30, 60'000};

// The server named by `serverId` when the caller is a member holding `wanted` there (0:
// membership is enough). A server the caller is not in reads as missing.
Checked<std::int64_t> member_server(store::Reader& r, std::int64_t caller, const json& payload, Mask wanted,
                                    const char* refusal) {
  const auto acting = acting_in_server(r, caller, payload, wanted, refusal);
  if (!acting) return acting.failure();
  return acting->server_id;
}

constexpr const char* kNoChannelRight = "You don't have permission to manage channels.";

// A channel which the caller may manage, as the channel's own overrides have it, with the members
// who may view it. A server the caller is not in reads as missing; so do a channel of another
// server and one the caller may not view.
struct ManagedChannel {
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
  std::vector<std::int64_t> viewers;
};

Checked<ManagedChannel> managed_channel(store::Reader& r, std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto server_id = positive_id(payload, "serverId");
  const auto channel_id = positive_id(payload, "channelId");
  const auto grants =
      server_id
          ? read_grants(r, *server_id, {.channels = GrantScope::Channels::one, .channel_id = channel_id.value_or(0)})
          : std::nullopt;
  if (!grants || !rights(*grants, Subject::member(caller)).in_server) return fail("Server not found.");
  const auto row =
      channel_id ? r.query_one("SELECT server_id FROM channels WHERE id = ?", {*channel_id}) : std::nullopt;
  if (!row || row->int64(0) != *server_id) return fail("Channel not found.");
  const auto in_channel = rights(*grants, Subject::member(caller), *channel_id);
  if (!in_channel.has(permission::view_channel)) return fail("Channel not found.");
  if (!in_channel.has(permission::manage_channels)) return fail(kNoChannelRight);
  return ManagedChannel{*server_id, *channel_id, channel_viewers(*grants, *channel_id)};
}

bool category_in(store::Reader& r, std::int64_t server_id, std::int64_t category_id) {
  return r.query_one("SELECT 1 FROM channel_categories WHERE id = ? AND server_id = ?", {category_id, server_id})
      .has_value();
}

std::optional<std::int64_t> bounded_int(const json& value, std::int64_t max) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < 0 || number > max) return std::nullopt;
  return number;
}

std::int64_t insert_category(store::Transaction& tx, std::int64_t server_id, const std::string& name,
                             std::int64_t now) {
  return tx
      .exec(
          "INSERT INTO channel_categories (server_id, name, position, created_at) "
          "VALUES (?, ?, (SELECT COALESCE(MAX(position), -1) + 1 FROM channel_categories WHERE server_id = ?), ?)",
          {server_id, name, server_id, now})
      .last_insert_id;
}

std::int64_t insert_channel(store::Transaction& tx, std::int64_t server_id, std::optional<std::int64_t> category,
                            const std::string& type, const std::string& name, std::int64_t now) {
  return tx
      .exec(
          "INSERT INTO channels (server_id, category_id, type, name, position, created_at) "
          "VALUES (?, ?, ?, ?, (SELECT COALESCE(MAX(position), -1) + 1 FROM channels WHERE server_id = ?), ?)",
          {server_id, category ? store::Value(*category) : store::Value(nullptr), type, name, server_id, now})
      .last_insert_id;
}

}  // namespace

Servers::Servers(store::Database& db, base::Clock clock)
    : db_(db),
      clock_(clock),
      server_limit_(kServerLimit, "You're creating servers too fast.", clock),
      channel_limit_(kChannelLimit, "You're creating channels too fast.", clock),
      change_limit_(kChangeLimit, "You're changing this server too fast.", std::move(clock)) {}

Outcome Servers::list(std::int64_t caller) {
  return db_.read([&](store::Reader& r) -> Outcome {
    json rows = json::array();
    for (const auto& row :
         r.query("SELECT server_id FROM server_members WHERE user_id = ? ORDER BY joined_at, server_id", {caller})) {
      if (auto server = server_json(r, row.int64(0), caller)) rows.push_back(std::move(*server));
    }
    return Reply{{{"servers", std::move(rows)}}, {}};
  });
}

Outcome Servers::create(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  auto name = server_name_field(payload, "name", "Server");
  if (!name) return name.failure();
  // Icons are set from an upload the service has checked, never from a URL the client names.
  if (present(payload, "iconUrl")) return fail("Set the server icon from the server settings.");
  if (auto refusal = server_limit_.attempt(caller)) return *refusal;
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server_id =
        tx.exec("INSERT INTO servers (name, owner_id, created_at) VALUES (?, ?, ?)", {*name, caller, now})
            .last_insert_id;
    tx.exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, ?)", {server_id, caller, now});
    tx.exec(
        "INSERT INTO server_roles (server_id, name, permissions, position, is_everyone, created_at) "
        "VALUES (?, '@everyone', ?, 0, 1, ?)",
        {server_id, permission::everyone_default, now});
    const auto text = insert_category(tx, server_id, "Text Channels", now);
    insert_channel(tx, server_id, text, "text", "general", now);
    const auto voice = insert_category(tx, server_id, "Voice Channels", now);
    insert_channel(tx, server_id, voice, "voice", "General", now);
    return Reply{{{"serverId", server_id}}, {}};
  });
}

Outcome Servers::update(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = member_server(tx, caller, payload, permission::manage_server,
                                      "You don't have permission to manage this server.");
    if (!server) return server.failure();
    const auto server_id = *server;
    auto name = server_name_field(payload, "name", "Server");
    if (!name) return name.failure();
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    tx.exec("UPDATE servers SET name = ? WHERE id = ?", {*name, server_id});
    return Reply{
        json::object(),
        {Push{server_member_ids(tx, server_id), "server:updated", {{"serverId", server_id}, {"name", *name}}}}};
  });
}

Outcome Servers::remove(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, 0, "");
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    if (!acting->actor.owner) return fail("Only the owner can delete this server.");
    auto members = server_member_ids(tx, server_id);
    tx.exec("DELETE FROM servers WHERE id = ?", {server_id});
    return Reply{json::object(), {Push{std::move(members), "server:deleted", {{"serverId", server_id}}}}};
  });
}

Outcome Servers::leave(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, 0, "");
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    if (acting->actor.owner) {
      return fail("The owner can't leave the server. Delete it instead.");
    }
    tx.exec("DELETE FROM server_members WHERE server_id = ? AND user_id = ?", {server_id, caller});
    auto audience = server_member_ids(tx, server_id);
    audience.push_back(caller);  // the caller's other devices
    return Reply{json::object(),
                 {Push{std::move(audience), "server:member-left", {{"serverId", server_id}, {"userId", caller}}}}};
  });
}

Outcome Servers::channels(std::int64_t caller, const json& payload) {
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto server = member_server(r, caller, payload, 0, "");
    if (!server) return server.failure();
    const auto server_id = *server;
    const auto grants = read_grants(r, server_id, {.member = caller, .channels = GrantScope::Channels::all});
    json channels = json::array();
    for (const auto& row : r.query(kChannelsOfServer, {server_id})) {
      if (rights(*grants, Subject::member(caller), row.int64(0)).has(permission::view_channel)) {
        channels.push_back(channel_json(row));
      }
    }
    json categories = json::array();
    for (const auto& row : r.query(kCategoriesOfServer, {server_id})) categories.push_back(category_json(row));
    return Reply{{{"channels", std::move(channels)}, {"categories", std::move(categories)}}, {}};
  });
}

Outcome Servers::create_channel(std::int64_t caller, const json& payload) {
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = member_server(tx, caller, payload, permission::manage_channels, kNoChannelRight);
    if (!server) return server.failure();
    const auto server_id = *server;
    auto name = server_name_field(payload, "name", "Channel", kChannelNameMaxUnits);
    if (!name) return name.failure();
    std::string type = "text";
    if (present(payload, "type")) {
      const auto* given = string_field(payload, "type");
      if (!given || (*given != "text" && *given != "voice")) return fail("A channel is a text or a voice channel.");
      type = *given;
    }
    std::optional<std::int64_t> category;
    if (present(payload, "categoryId")) {
      category = positive_id(payload, "categoryId");
      if (!category || !category_in(tx, server_id, *category)) return fail("Category not found.");
    }
    if (auto refusal = channel_limit_.attempt(caller)) return *refusal;
    const auto channel_id = insert_channel(tx, server_id, category, type, *name, now);
    auto channel = channel_json(*tx.query_one(kChannelById, {channel_id}));
    return Reply{
        {{"channelId", channel_id}, {"channel", channel}},
        {Push{channel_viewers(tx, channel_id), "channel:created", {{"serverId", server_id}, {"channel", channel}}}}};
  });
}

Outcome Servers::update_channel(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto channel = managed_channel(tx, caller, payload);
    if (!channel) return channel.failure();
    const auto server_id = channel->server_id;
    const auto channel_id = channel->channel_id;

    // Every field is checked before anything is written, so a refusal changes nothing. Slow mode
    // and age restriction belong to text channels, the user limit to voice channels.
    const bool voice = tx.query_one("SELECT type FROM channels WHERE id = ?", {channel_id})->text(0) == "voice";
    if (voice && payload.contains("nsfw")) return fail("Only text channels can be age-restricted.");
    if (voice && payload.contains("slowmodeSeconds")) return fail("Only text channels have slow mode.");
    if (!voice && payload.contains("userLimit")) return fail("Only voice channels have a user limit.");
    json changed{{"serverId", server_id}, {"channelId", channel_id}};
    std::optional<std::string> name;
    if (payload.contains("name")) {
      auto given = server_name_field(payload, "name", "Channel", kChannelNameMaxUnits);
      if (!given) return given.failure();
      name = *given;
      changed["name"] = *name;
    }
    std::optional<std::optional<std::string>> topic;
    if (payload.contains("topic")) {
      const auto& given = payload.at("topic");
      if (!given.is_null() && !given.is_string()) return fail("Invalid topic.");
      const auto text = given.is_string() ? trim(given.get_ref<const std::string&>()) : std::string_view();
      if (utf16_units(text) > kTopicMaxUnits) return fail("Topics can be at most 1024 characters.");
      if (has_control_characters(text, Lines::many)) return fail("Topics cannot contain control characters.");
      topic = text.empty() ? std::nullopt : std::optional<std::string>(text);
      changed["topic"] = json_or_null(*topic);
    }
    std::optional<bool> nsfw;
    if (payload.contains("nsfw")) {
      if (!payload.at("nsfw").is_boolean()) return fail("Invalid age-restriction setting.");
      nsfw = payload.at("nsfw").get<bool>();
      changed["nsfw"] = *nsfw;
    }
    std::optional<std::int64_t> slowmode;
    if (payload.contains("slowmodeSeconds")) {
      slowmode = bounded_int(payload.at("slowmodeSeconds"), kSlowmodeMaxSeconds);
      if (!slowmode) return fail("Slow mode is 0 to 21600 seconds.");
      changed["slowmode_seconds"] = *slowmode;
    }
    std::optional<std::int64_t> user_limit;
    if (payload.contains("userLimit")) {
      user_limit = bounded_int(payload.at("userLimit"), kUserLimitMax);
      if (!user_limit) return fail("The user limit is 0 (none) to 99.");
      changed["user_limit"] = *user_limit;
    }
    // The new category column: a category id, or null to take the channel out of its category.
    std::optional<store::Value> category;
    if (payload.contains("categoryId")) {
      if (payload.at("categoryId").is_null()) {
        category = store::Value(nullptr);
        changed["categoryId"] = nullptr;
      } else {
        const auto id = positive_id(payload, "categoryId");
        if (!id || !category_in(tx, server_id, *id)) return fail("Category not found.");
        category = store::Value(*id);
        changed["categoryId"] = *id;
      }
    }

    if (changed.size() > 2) {
      if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    }
    if (name) tx.exec("UPDATE channels SET name = ? WHERE id = ?", {*name, channel_id});
    if (topic) {
      tx.exec("UPDATE channels SET topic = ? WHERE id = ?",
              {*topic ? store::Value(**topic) : store::Value(nullptr), channel_id});
    }
    if (nsfw) tx.exec("UPDATE channels SET nsfw = ? WHERE id = ?", {*nsfw ? 1 : 0, channel_id});
    if (slowmode) tx.exec("UPDATE channels SET slowmode_seconds = ? WHERE id = ?", {*slowmode, channel_id});
    if (user_limit) tx.exec("UPDATE channels SET user_limit = ? WHERE id = ?", {*user_limit, channel_id});
    if (category) tx.exec("UPDATE channels SET category_id = ? WHERE id = ?", {*category, channel_id});
    Reply reply{{{"channel", channel_json(*tx.query_one(kChannelById, {channel_id}))}}, {}};
    if (changed.size() > 2) {
      reply.pushes.push_back(Push{std::move(channel->viewers), "channel:updated", std::move(changed)});
    }
    return reply;
  });
}

Outcome Servers::delete_channel(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    auto channel = managed_channel(tx, caller, payload);
    if (!channel) return channel.failure();
    const auto server_id = channel->server_id;
    const auto channel_id = channel->channel_id;
    tx.exec("DELETE FROM channels WHERE id = ?", {channel_id});
    return Reply{
        json::object(),
        {Push{std::move(channel->viewers), "channel:deleted", {{"serverId", server_id}, {"channelId", channel_id}}}}};
  });
}

Outcome Servers::create_category(std::int64_t caller, const json& payload) {
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = member_server(tx, caller, payload, permission::manage_channels, kNoChannelRight);
    if (!server) return server.failure();
    const auto server_id = *server;
    auto name = server_name_field(payload, "name", "Category");
    if (!name) return name.failure();
    if (auto refusal = channel_limit_.attempt(caller)) return *refusal;
    const auto category_id = insert_category(tx, server_id, *name, now);
    auto category = category_json(
        *tx.query_one("SELECT id, server_id, name, position FROM channel_categories WHERE id = ?", {category_id}));
    return Reply{
        {{"category", category}},
        {Push{
            server_member_ids(tx, server_id), "category:created", {{"serverId", server_id}, {"category", category}}}}};
  });
}

Outcome Servers::rename_category(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = member_server(tx, caller, payload, permission::manage_channels, kNoChannelRight);
    if (!server) return server.failure();
    const auto server_id = *server;
    const auto category_id = positive_id(payload, "categoryId");
    if (!category_id || !category_in(tx, server_id, *category_id)) return fail("Category not found.");
    auto name = server_name_field(payload, "name", "Category");
    if (!name) return name.failure();
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    tx.exec("UPDATE channel_categories SET name = ? WHERE id = ?", {*name, *category_id});
    return Reply{json::object(),
                 {Push{server_member_ids(tx, server_id),
                       "category:updated",
                       {{"serverId", server_id}, {"categoryId", *category_id}, {"name", *name}}}}};
  });
}

Outcome Servers::delete_category(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = member_server(tx, caller, payload, permission::manage_channels, kNoChannelRight);
    if (!server) return server.failure();
    const auto server_id = *server;
    const auto category_id = positive_id(payload, "categoryId");
    if (!category_id || !category_in(tx, server_id, *category_id)) return fail("Category not found.");
    // Its channels stay, outside any category.
    tx.exec("DELETE FROM channel_categories WHERE id = ?", {*category_id});
    return Reply{json::object(),
                 {Push{server_member_ids(tx, server_id),
                       "category:deleted",
                       {{"serverId", server_id}, {"categoryId", *category_id}}}}};
  });
}

std::shared_ptr<Servers> bind_servers(store::Database& db, realtime::Namespace& chat, ActivityLookup activities,
                                      CallRights& calls) {
  auto service = std::make_shared<Servers>(db);
  bind_requests(chat, service,
                {
                    {"server:create", &Servers::create},
                    {"server:update", &Servers::update},
                    {"channels:list", &Servers::channels},
                    {"channel:create", &Servers::create_channel},
                    {"channel:update", &Servers::update_channel},
                    {"category:create", &Servers::create_category},
                    {"category:rename", &Servers::rename_category},
                    {"category:delete", &Servers::delete_category},
                });
  bind_rights_requests(chat, service, calls, server_scope,
                       {
                           {"server:delete", &Servers::remove, CallEnd::server_deleted},
                           {"server:leave", &Servers::leave, CallEnd::left_server},
                           {"channel:delete", &Servers::delete_channel, CallEnd::channel_deleted},
                       });
  bind_request(chat, "server:list", [service](std::int64_t caller, const json&) { return service->list(caller); });
  // The client announces each server it shows, a bare id. Server pushes go to the members the
  // store names at the time of each push, so nothing is kept here; a non-member is refused.
  bind_request(chat, "server:subscribe", [&db](std::int64_t caller, const json& payload) -> Outcome {
    const auto server_id = positive_id(payload);
    if (!server_id || !db.read([&](store::Reader& r) { return is_member(r, *server_id, caller); })) {
      return fail("Server not found.");
    }
    return Reply{};
  });
  bind_invites(db, chat);
  bind_discovery(db, chat);
  bind_server_members(db, chat, std::move(activities), calls);
  return service;
}

}  // namespace kavro::chat
