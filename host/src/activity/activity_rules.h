#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavro {

// One known program: the executable's file name (lower case), what the user does with it, the
// name shown to others and its priority (larger wins).
struct ActivityRule {
  std::string_view image_name;
  std::string_view activity_type;  // "playing", "streaming", "listening", "coding" or "using"
  std::string_view display_name;
  std::uint8_t priority;
};

// The known programs. Of two running ones with equal priority, the earlier row wins.
std::span<const ActivityRule> activity_rules();

// The music player whose window title names the track being heard.
inline constexpr std::string_view kMusicPlayerImage = "spotify.exe";

}  // namespace kavro
