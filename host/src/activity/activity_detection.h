#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity/activity_rules.h"
#include "platform/platform.h"

namespace kavro {

// What the user is running, as the web client shares it.
struct Activity {
  std::string activity_type;
  std::string name;
  std::string details;  // the music player's track, else ""

  bool operator==(const Activity&) const = default;
};

// The rule of the running program with the highest priority (the earlier row on a tie), or
// null. Names are compared lower-cased, so "SPOTIFY.EXE" is the music player; with
// `native_names_lack_exe` a name also matches a rule's name without its ".exe" ("spotify").
const ActivityRule* winning_rule(std::span<const RunningProcess> processes, bool native_names_lack_exe);

// The track a music player's window titles name: the first title, trimmed, that holds " - " and
// is at most 160 bytes, with its first " - " turned into " — ". Titles of an idle player ("Spotify",
// "Spotify Free", "Spotify Premium") are skipped. "" when none qualifies.
std::string track_from_titles(std::span<const std::string> titles);

// The known program running now, with the track when it is the music player. The track is read
// only from the music player's own windows.
std::optional<Activity> detect_activity(const Platform& platform);

// null, or {activity_type, name, details} in this order.
nlohmann::ordered_json activity_json(const std::optional<Activity>& activity);

}  // namespace kavro
