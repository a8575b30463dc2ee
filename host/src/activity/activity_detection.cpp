#include "activity/activity_detection.h"

#include <QString>

#include <algorithm>
#include <unordered_set>

namespace kavro {
namespace {

constexpr qsizetype kMaxTitleBytes = 160;

// Lossy (invalid UTF-8 becomes U+FFFD), then Unicode lower case.
std::string lower_name(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toLower().toStdString();
}

// The rule names a process answers to.
std::vector<std::string> rule_names(const RunningProcess& process, bool native_names_lack_exe) {
  std::vector<std::string> names;
  for (const auto& image : process.image_names) {
    std::string name = lower_name(image);
    if (native_names_lack_exe && !name.ends_with(".exe")) name += ".exe";
    names.push_back(std::move(name));
  }
  return names;
}

bool is_idle_player_title(const QString& trimmed) {
  const QString lower = trimmed.toLower();
  return lower == QLatin1String("spotify") || lower == QLatin1String("spotify free") ||
         lower == QLatin1String("spotify premium");
}

}  // namespace

const ActivityRule* winning_rule(std::span<const RunningProcess> processes, bool native_names_lack_exe) {
  std::unordered_set<std::string> names;
  for (const auto& process : processes) {
    for (auto& name : rule_names(process, native_names_lack_exe)) names.insert(std::move(name));
  }
  if (names.empty()) return nullptr;
  const ActivityRule* kept = nullptr;
  for (const auto& rule : activity_rules()) {
    if (!names.contains(std::string(rule.image_name))) continue;
    if (!kept || rule.priority > kept->priority) kept = &rule;
  }
  return kept;
}

std::string track_from_titles(std::span<const std::string> titles) {
  for (const auto& title : titles) {
    const QString trimmed = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).trimmed();
    if (trimmed.isEmpty() || is_idle_player_title(trimmed)) continue;
    const QByteArray bytes = trimmed.toUtf8();
    const qsizetype dash = bytes.indexOf(" - ");
    if (dash < 0 || bytes.size() > kMaxTitleBytes) continue;
    QByteArray track = bytes;
    track.replace(dash, 3, " \xE2\x80\x94 ");
    return track.toStdString();
  }
  return "";
}

std::optional<Activity> detect_activity(const Platform& platform) {
  const auto processes = platform.running_processes();
  const bool bare_names = platform.native_names_lack_exe();
  const ActivityRule* rule = winning_rule(processes, bare_names);
  if (!rule) return std::nullopt;
  Activity activity{std::string(rule->activity_type), std::string(rule->display_name), ""};
  if (rule->image_name == kMusicPlayerImage) {
    std::vector<std::int64_t> player;
    for (const auto& process : processes) {
      const auto names = rule_names(process, bare_names);
      if (std::ranges::find(names, kMusicPlayerImage) != names.end()) player.push_back(process.pid);
    }
    activity.details = track_from_titles(platform.window_titles(player));
  }
  return activity;
}

nlohmann::ordered_json activity_json(const std::optional<Activity>& activity) {
  if (!activity) return nullptr;
  return {{"activity_type", activity->activity_type}, {"name", activity->name}, {"details", activity->details}};
}

}  // namespace kavro
