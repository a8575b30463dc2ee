#include "chat/users/user_profiles.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "account/profile_rules.h"
#include "chat/friends/friendships.h"
#include "chat/media/media_access.h"
#include "chat/presence/presence_service.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kAboutMaxUnits = 190;
constexpr bool kDefaultAllowDmWithoutFriend = true;

json settings_of(store::Reader& r, std::int64_t user_id) {
  const auto row = r.query_one("SELECT allow_dm_without_friend FROM user_settings WHERE user_id = ?", {user_id});
  return {{"allow_dm_without_friend", row ? row->int64(0) != 0 : kDefaultAllowDmWithoutFriend}};
}

Push user_updated(store::Reader& r, std::int64_t user_id, json change) {
  change["userId"] = user_id;
  return Push{profile_audience(r, user_id), "user:updated", std::move(change), true};
}

}  // namespace

std::vector<std::int64_t> profile_audience(store::Reader& reader, std::int64_t user_id) {
  auto audience = presence_audience(reader, user_id);
  audience.push_back(user_id);
  for (const auto& row : reader.query("SELECT DISTINCT CASE WHEN dm_low = ? THEN dm_high ELSE dm_low END"
                                      " FROM messages WHERE dm_low = ? OR dm_high = ?",
                                      {user_id, user_id, user_id})) {
    audience.push_back(row.int64(0));
  }
  const auto counterparts = request_counterparts(reader, user_id);
  audience.insert(audience.end(), counterparts.begin(), counterparts.end());
  std::sort(audience.begin(), audience.end());
  audience.erase(std::unique(audience.begin(), audience.end()), audience.end());
  return audience;
}

UserProfiles::UserProfiles(store::Database& db, OnlineCheck connected, ActivityLookup activities)
    : db_(db), connected_(std::move(connected)), activities_(std::move(activities)) {}

// Any user's public profile; the presence only for the user's presence audience.
Outcome UserProfiles::profile(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto user_id = positive_id(payload, "userId");
  if (!user_id) return fail("Invalid user.");
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto row = r.query_one("SELECT " KAVRO_USER_CARD_COLUMNS " FROM users u WHERE u.id = ?", {*user_id});
    if (!row) return fail("User not found.");
    bool sees_presence = *user_id == caller;
    if (!sees_presence) {
      const auto audience = presence_audience(r, *user_id);
      sees_presence = std::binary_search(audience.begin(), audience.end(), caller);
    }
    auto profile = user_card(*row, sees_presence && connected_(*user_id));
    show_activities(profile, activities_);
    return Reply{{{"profile", std::move(profile)}}, {}};
  });
}

Outcome UserProfiles::mutual_servers(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto user_id = positive_id(payload, "userId");
  if (!user_id) return fail("Invalid user.");
  return db_.read([&](store::Reader& r) -> Outcome {
    if (!r.query_one("SELECT 1 FROM users WHERE id = ?", {*user_id})) return fail("User not found.");
    json servers = json::array();
    for (const auto& row : r.query("SELECT s.id, s.name, s.icon_url FROM servers s"
                                   " JOIN server_members mine ON mine.server_id = s.id AND mine.user_id = ?"
                                   " JOIN server_members theirs ON theirs.server_id = s.id AND theirs.user_id = ?"
                                   " ORDER BY s.name COLLATE NOCASE, s.id",
                                   {caller, *user_id})) {
      servers.push_back(
          {{"id", row.int64(0)}, {"name", row.text(1)}, {"icon_url", json_or_null(row.optional_text(2))}});
    }
    return Reply{{{"servers", std::move(servers)}}, {}};
  });
}

// Unknown fields are ignored, so nothing beyond the display name and the about text can be set.
Outcome UserProfiles::update_profile(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid profile.");
  json change = json::object();
  std::optional<std::string> display_name;
  if (payload.contains("display_name")) {
    const auto* text = string_field(payload, "display_name");
    if (!text) return fail("Display name must be 3 to 20 characters.");
    auto checked = account::settings_display_name(*text);
    if (const auto* refusal = std::get_if<std::string_view>(&checked)) return fail(std::string(*refusal));
    display_name = std::move(std::get<std::string>(checked));
    change["display_name"] = *display_name;
  }
  std::optional<std::string> about;
  if (payload.contains("about")) {
    const auto* text = string_field(payload, "about");
    if (!text && present(payload, "about")) return fail("Invalid about text.");
    const auto trimmed = trim(text ? std::string_view(*text) : std::string_view());
    if (utf16_units(trimmed) > kAboutMaxUnits) return fail("About me can be at most 190 characters.");
    if (has_control_characters(trimmed, Lines::many)) return fail("About me cannot contain control characters.");
    if (!trimmed.empty()) about = std::string(trimmed);
    change["about"] = json_or_null(about);
  }
  if (change.empty()) return fail("Nothing to update.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (display_name) tx.exec("UPDATE users SET display_name = ? WHERE id = ?", {*display_name, caller});
    if (change.contains("about")) tx.exec("UPDATE users SET about = ? WHERE id = ?", {about, caller});
    return Reply{change, {user_updated(tx, caller, change)}};
  });
}

Outcome UserProfiles::settings(std::int64_t caller) {
  return db_.read([&](store::Reader& r) -> Outcome { return Reply{{{"settings", settings_of(r, caller)}}, {}}; });
}

Outcome UserProfiles::update_settings(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid settings.");
  const auto allow = payload.find("allow_dm_without_friend");
  if (allow == payload.end()) return fail("Nothing to update.");
  if (!allow->is_boolean()) return fail("Invalid settings.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    tx.exec(
        "INSERT INTO user_settings (user_id, allow_dm_without_friend) VALUES (?, ?)"
        " ON CONFLICT (user_id) DO UPDATE SET allow_dm_without_friend = excluded.allow_dm_without_friend",
        {caller, allow->get<bool>() ? 1 : 0});
    return Reply{{{"settings", settings_of(tx, caller)}}, {}};
  });
}

Outcome UserProfiles::set_picture(std::int64_t caller, const json& payload, Picture picture) {
  const auto media_id = positive_id(payload);
  if (!media_id) return fail("Invalid image.");
  const auto url = media_path(*media_id);
  const auto field = picture == Picture::avatar ? "avatar_url" : "banner_url";
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (!own_image(tx, caller, *media_id)) return fail("Upload an image first.");
    if (picture == Picture::avatar) {
      tx.exec("UPDATE users SET avatar_url = ? WHERE id = ?", {url, caller});
    } else {
      tx.exec("UPDATE users SET banner_url = ? WHERE id = ?", {url, caller});
    }
    const json change = {{field, url}};
    return Reply{change, {user_updated(tx, caller, change)}};
  });
}

void bind_user_profiles(store::Database& db, realtime::Namespace& chat, ActivityLookup activities) {
  const auto service = std::make_shared<UserProfiles>(db, online_in(chat), std::move(activities));
  bind_requests(chat, service,
                {
                    {"user:profile", &UserProfiles::profile},
                    {"user:mutual-servers", &UserProfiles::mutual_servers},
                    {"user:updateProfile", &UserProfiles::update_profile},
                    {"user:settings:update", &UserProfiles::update_settings},
                });
  bind_request(chat, "user:settings:get",
               [service](std::int64_t caller, const json&) { return service->settings(caller); });
  bind_request(chat, "user:updateAvatar", [service](std::int64_t caller, const json& p) {
    return service->set_picture(caller, p, Picture::avatar);
  });
  bind_request(chat, "user:updateBanner", [service](std::int64_t caller, const json& p) {
    return service->set_picture(caller, p, Picture::banner);
  });
}

}  // namespace kavro::chat
