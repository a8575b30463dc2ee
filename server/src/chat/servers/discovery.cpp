#include "chat/servers/discovery.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "chat/permissions/acting.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"
#include "service/rate_limit.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kSearchMaxUnits = 100;
constexpr std::int64_t kPageMax = 50;
constexpr std::int64_t kPageDefault = 30;
constexpr std::int64_t kOffsetMax = 100'000;
constexpr std::size_t kDescriptionMaxUnits = 280;
constexpr std::size_t kTagsMax = 8;
constexpr std::size_t kTagMaxLength = 20;

// The search text as a LIKE pattern that matches it anywhere, its own wildcards taken literally.
std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

std::optional<std::int64_t> bounded(const json& payload, const char* field, std::int64_t fallback, std::int64_t min,
                                    std::int64_t max) {
  if (!present(payload, field)) return fallback;
  const auto& value = payload.at(field);
  if (!value.is_number_integer() || value.get<std::int64_t>() < min || value.get<std::int64_t>() > max) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

json stored_tags(const std::string& text) {
  auto tags = json::parse(text, nullptr, false);
  return tags.is_array() ? tags : json::array();
}

// Tags as stored: lower case, each 1 to 20 of a-z, 0-9 and "-", at most 8, each once.
Checked<json> tags_field(const json& given) {
  if (!given.is_array() || given.size() > kTagsMax) return fail("Use at most 8 tags.");
  json tags = json::array();
  for (const auto& item : given) {
    if (!item.is_string()) return fail("Invalid tag.");
    const std::string tag = base::ascii_lower(trim(item.get_ref<const std::string&>()));
    const bool allowed = std::all_of(
        tag.begin(), tag.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    if (tag.empty() || tag.size() > kTagMaxLength || !allowed) {
      return fail("Tags are 1 to 20 characters of a-z, 0-9 and \"-\".");
    }
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

// The server the caller owns; anything else reads as missing or refused.
Checked<std::int64_t> owned_server(store::Reader& r, std::int64_t caller, const json& payload) {
  constexpr const char* kOwnerOnly = "Only the owner can change how the server is listed.";
  const auto acting = acting_in_server(r, caller, payload, 0, kOwnerOnly);
  if (!acting) return acting.failure();
  if (!acting->actor.owner) return fail(kOwnerOnly);
  return acting->server_id;
}

json settings_json(store::Reader& r, std::int64_t server_id) {
  const auto row =
      r.query_one("SELECT is_public, discovery_description, discovery_tags FROM servers WHERE id = ?", {server_id});
  return json{{"isPublic", row->int64(0) != 0},
              {"discovery_description", row->text(1)},
              {"discovery_tags", stored_tags(row->text(2))}};
}

}  // namespace

Discovery::Discovery(store::Database& db, OnlineCheck online, base::Clock clock, InviteLimits limits)
    : db_(db), online_(std::move(online)), clock_(clock), joins_(limits.joins, limits.window_ms, std::move(clock)) {}

Outcome Discovery::search(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  std::string_view text;
  if (present(payload, "search")) {
    const auto* given = string_field(payload, "search");
    if (!given) return fail("Invalid search.");
    text = trim(*given);
  }
  if (utf16_units(text) > kSearchMaxUnits) return fail("Search for at most 100 characters.");
  const auto limit = bounded(payload, "limit", kPageDefault, 1, kPageMax);
  const auto offset = bounded(payload, "offset", 0, 0, kOffsetMax);
  if (!limit || !offset) return fail("Invalid page.");
  const auto pattern = contains_pattern(text);
  return db_.read([&](store::Reader& r) -> Outcome {
    json rows = json::array();
    // Most members first, then by id: a total order, so pages follow on without overlapping.
    for (const auto& row :
         r.query("SELECT s.id, s.name, s.icon_url, s.discovery_description, s.discovery_tags,"
                 " (SELECT COUNT(*) FROM server_members m WHERE m.server_id = s.id) AS member_count,"
                 " EXISTS (SELECT 1 FROM server_members m WHERE m.server_id = s.id AND m.user_id = ?)"
                 " FROM servers s WHERE s.is_public = 1 AND (s.name LIKE ? ESCAPE '\\'"
                 " OR s.discovery_description LIKE ? ESCAPE '\\' OR s.discovery_tags LIKE ? ESCAPE '\\')"
                 " ORDER BY member_count DESC, s.id LIMIT ? OFFSET ?",
                 {caller, pattern, pattern, pattern, *limit, *offset})) {
      const auto icon = row.optional_text(2);
      rows.push_back({{"id", row.int64(0)},
                      {"name", row.text(1)},
                      {"icon_url", json_or_null(icon)},
                      {"discovery_description", row.text(3)},
                      {"discovery_tags", stored_tags(row.text(4))},
                      {"member_count", row.int64(5)},
                      {"isMember", row.int64(6) != 0}});
    }
    return Reply{{{"servers", std::move(rows)}}, {}};
  });
}

Outcome Discovery::join(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto server_id = positive_id(payload, "serverId");
  if (!server_id) return fail("Server not found.");
  if (auto refusal = rate_limited(joins_, caller, "Too many join attempts. Try again in a moment.")) {
    return std::move(*refusal);
  }
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const bool listed = tx.query_one("SELECT 1 FROM servers WHERE id = ? AND is_public = 1", {*server_id}).has_value();
    if (!listed && !is_member(tx, *server_id, caller)) return fail("Server not found.");
    return std::move(admit_member(tx, *server_id, caller, now, online_).outcome);
  });
}

Outcome Discovery::settings(std::int64_t caller, const json& payload) {
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto server = owned_server(r, caller, payload);
    if (!server) return server.failure();
    return Reply{settings_json(r, *server), {}};
  });
}

Outcome Discovery::update_settings(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = owned_server(tx, caller, payload);
    if (!server) return server.failure();
    const auto server_id = *server;
    // Every field is checked before anything is written; a missing or null field stays as stored.
    std::optional<bool> is_public;
    if (present(payload, "isPublic")) {
      if (!payload.at("isPublic").is_boolean()) return fail("Invalid listing setting.");
      is_public = payload.at("isPublic").get<bool>();
    }
    std::optional<std::string> description;
    if (present(payload, "discovery_description")) {
      const auto* given = string_field(payload, "discovery_description");
      if (!given) return fail("Invalid description.");
      description = std::string(trim(*given));
      if (utf16_units(*description) > kDescriptionMaxUnits) return fail("Descriptions can be at most 280 characters.");
      if (has_control_characters(*description, Lines::many)) {
        return fail("Descriptions cannot contain control characters.");
      }
    }
    std::optional<json> tags;
    if (present(payload, "discovery_tags")) {
      auto given = tags_field(payload.at("discovery_tags"));
      if (!given) return given.failure();
      tags = std::move(*given);
    }
    if (is_public) tx.exec("UPDATE servers SET is_public = ? WHERE id = ?", {*is_public ? 1 : 0, server_id});
    if (description) tx.exec("UPDATE servers SET discovery_description = ? WHERE id = ?", {*description, server_id});
    if (tags) tx.exec("UPDATE servers SET discovery_tags = ? WHERE id = ?", {tags->dump(), server_id});
    return Reply{settings_json(tx, server_id), {}};
  });
}

std::shared_ptr<Discovery> bind_discovery(store::Database& db, realtime::Namespace& chat) {
  auto service = std::make_shared<Discovery>(db, online_in(chat));
  bind_requests(chat, service,
                {
                    {"server:discover", &Discovery::search},
                    {"server:join-public", &Discovery::join},
                    {"server:get-discovery", &Discovery::settings},
                    {"server:update-discovery", &Discovery::update_settings},
                });
  return service;
}

}  // namespace kavro::chat
