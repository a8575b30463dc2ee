#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro::chat {

// Reads a "user:updateActivity" payload: null shares nothing; an object shares its `activities`
// (at most two), or, without that list, itself as the one activity. An activity has an
// `activity_type` ("playing", "streaming", "listening", "coding" or "using") and a `name`, maybe
// `details`, and for a track `track`, `artist`, `album`, `album_art_url`, `progress_ms`,
// `duration_ms`, `position_at` and `source` "spotify". Texts are bounded and free of control
// characters. A picture that is not an https address of the music service's pictures is dropped
// (every viewer's client would load it), as are other keys and any `started_at` (the service
// stamps its own). The error text otherwise.
std::variant<std::vector<nlohmann::json>, std::string> parse_activity_update(const nlohmann::json& payload);

}  // namespace kavro::chat
