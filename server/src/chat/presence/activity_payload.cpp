#include "chat/presence/activity_payload.h"

#include <array>
#include <optional>
#include <string_view>

#include "net/web_address.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxActivities = 2;
constexpr std::size_t kMaxNameUnits = 128;
constexpr std::size_t kMaxTextUnits = 256;
constexpr std::size_t kMaxUrlBytes = 512;
constexpr std::int64_t kMaxTrackMs = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kMaxTimestamp = 1LL << 53;
constexpr std::array<std::string_view, 5> kTypes = {"playing", "streaming", "listening", "coding", "using"};
// Where the music service's album pictures live; other addresses would let a sharer make every
// viewer's client load a picture from anywhere.
constexpr std::array<std::string_view, 1> kMusicImageHosts = {"i.scdn.co"};

using Problem = std::optional<std::string>;

bool music_image_url(std::string_view url) {
  const auto address = net::parse_web_address(url, kMaxUrlBytes);
  return address && address->https && !address->has_user_info && address->port.empty() && !address->path.empty() &&
         is_one_of(address->host, kMusicImageHosts);
}

// A text field: absent, or (when `nullable`) null, stays out; else a bounded one-line text.
Problem copy_text(const json& from, json& to, const char* key, std::size_t max_units, bool nullable) {
  const auto found = from.find(key);
  if (found == from.end() || (nullable && found->is_null())) return std::nullopt;
  const auto* text = found->get_ptr<const std::string*>();
  if (!text) return std::string(key) + " must be a text";
  if (utf16_units(*text) > max_units) return std::string(key) + " is too long";
  if (has_control_characters(*text, Lines::one)) return std::string(key) + " cannot contain control characters";
  to[key] = *text;
  return std::nullopt;
}

Problem copy_count(const json& from, json& to, const char* key, std::int64_t max) {
  const auto found = from.find(key);
  if (found == from.end() || found->is_null()) return std::nullopt;
  if (!found->is_number_integer() && !found->is_number_unsigned()) return std::string(key) + " must be a whole number";
  const auto value = found->get<std::int64_t>();
  if (value < 0 || value > max) return std::string(key) + " is out of range";
  to[key] = value;
  return std::nullopt;
}

std::variant<json, std::string> parse_activity(const json& from) {
  if (!from.is_object()) return std::string("an activity must be an object");
  json activity = json::object();
  const auto* type = from.contains("activity_type") ? from["activity_type"].get_ptr<const std::string*>() : nullptr;
  if (!type || !is_one_of(*type, kTypes)) return std::string("activity_type is not one of the five");
  activity["activity_type"] = *type;
  if (auto problem = copy_text(from, activity, "name", kMaxNameUnits, false)) return *problem;
  if (!activity.contains("name") || trim(activity["name"].get_ref<const std::string&>()).empty()) {
    return std::string("an activity needs a name");
  }
  for (const char* key : {"details", "track", "artist", "album"}) {
    if (auto problem = copy_text(from, activity, key, kMaxTextUnits, true)) return *problem;
  }
  // A picture from elsewhere is left out, and the track shows without one.
  if (const auto art = from.find("album_art_url"); art != from.end() && !art->is_null()) {
    const auto* url = art->get_ptr<const std::string*>();
    if (!url) return std::string("album_art_url must be a text");
    if (music_image_url(*url)) activity["album_art_url"] = *url;
  }
  if (auto problem = copy_count(from, activity, "progress_ms", kMaxTrackMs)) return *problem;
  if (auto problem = copy_count(from, activity, "duration_ms", kMaxTrackMs)) return *problem;
  if (auto problem = copy_count(from, activity, "position_at", kMaxTimestamp)) return *problem;
  if (const auto source = from.find("source"); source != from.end() && !source->is_null()) {
    if (*source != "spotify") return std::string("source is not a known music service");
    activity["source"] = "spotify";
  }
  return activity;
}

}  // namespace

std::variant<std::vector<json>, std::string> parse_activity_update(const json& payload) {
  if (payload.is_null()) return std::vector<json>{};
  if (!payload.is_object()) return std::string("the activity must be an object or null");
  const auto list = payload.find("activities");
  const bool listed = list != payload.end() && !list->is_null();
  if (listed && !list->is_array()) return std::string("activities must be a list");
  const json items = listed ? *list : json::array({payload});
  if (items.size() > kMaxActivities) return std::string("at most two activities");
  std::vector<json> activities;
  for (const auto& item : items) {
    auto parsed = parse_activity(item);
    if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
    activities.push_back(std::get<json>(std::move(parsed)));
  }
  return activities;
}

}  // namespace kavro::chat
