#include "chat/common/activity_board.h"

#include <algorithm>
#include <optional>

namespace kavro::chat {
namespace {

using nlohmann::json;

// One activity goes on while the program, or for music the track, stays the same.
bool same_activity(const json& a, const json& b) {
  for (const char* key : {"activity_type", "name", "source", "track"}) {
    if (a.value(key, json()) != b.value(key, json())) return false;
  }
  return true;
}

std::optional<json> start_of(const json& activity, const json& earlier) {
  for (const auto& before : earlier) {
    if (same_activity(before, activity) && before.contains("started_at")) return before["started_at"];
  }
  return std::nullopt;
}

}  // namespace

ActivityBoard::ActivityBoard(base::Clock clock) : clock_(std::move(clock)) {}

bool ActivityBoard::share(std::int64_t user_id, std::uint64_t connection, std::vector<json> activities) {
  const json before = shown(user_id);
  auto& shared = users_[user_id];
  auto own = std::find_if(shared.begin(), shared.end(), [&](const Shared& s) { return s.connection == connection; });
  const json earlier = own == shared.end() ? json::array() : own->activities;
  json stamped = json::array();
  for (auto& activity : activities) {
    const auto start = start_of(activity, earlier);
    activity["started_at"] = start ? *start : start_of(activity, before).value_or(json(clock_()));
    stamped.push_back(std::move(activity));
  }
  if (own == shared.end()) {
    shared.push_back({connection, ++next_order_, std::move(stamped)});
  } else {
    own->order = ++next_order_;
    own->activities = std::move(stamped);
  }
  return shown(user_id) != before;
}

bool ActivityBoard::drop(std::int64_t user_id, std::uint64_t connection) {
  const auto user = users_.find(user_id);
  if (user == users_.end()) return false;
  const json before = shown(user_id);
  std::erase_if(user->second, [&](const Shared& s) { return s.connection == connection; });
  if (user->second.empty()) users_.erase(user);
  return shown(user_id) != before;
}

json ActivityBoard::shown(std::int64_t user_id) const {
  const auto user = users_.find(user_id);
  if (user == users_.end()) return json::array();
  const Shared* latest = nullptr;
  for (const auto& shared : user->second) {
    if (!shared.activities.empty() && (!latest || shared.order > latest->order)) latest = &shared;
  }
  return latest ? latest->activities : json::array();
}

ActivityLookup activity_lookup(std::shared_ptr<const ActivityBoard> board) {
  return [board = std::move(board)](std::int64_t user_id) { return board->shown(user_id); };
}

json activity_update_payload(std::int64_t user_id, const json& activities) {
  return {{"userId", user_id},
          {"activity", activities.empty() ? json(nullptr) : activities.front()},
          {"activities", activities}};
}

}  // namespace kavro::chat
