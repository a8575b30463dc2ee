#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavro::account {

inline constexpr std::size_t kUsernameMin = 3;
inline constexpr std::size_t kUsernameMax = 20;
inline constexpr std::size_t kDisplayNameMax = 32;  // characters, after trimming
inline constexpr std::size_t kSettingsDisplayNameMin = 3;
inline constexpr std::size_t kSettingsDisplayNameMax = 20;
inline constexpr std::size_t kPasswordMin = 8;
inline constexpr std::size_t kPasswordMax = 256;  // bytes; bounds the hashing work

// The client's rule: a-z, 0-9, "_" and ".", 3 to 20 characters.
bool is_valid_username(std::string_view username);

// The display name trimmed of surrounding white space, or nothing when it is empty, longer than
// 32 characters, not UTF-8, or holds control characters.
std::optional<std::string> clean_display_name(std::string_view text);

// A new display name from the settings, trimmed: 3 to 20 letters, digits, spaces, "_" and ".",
// the rule the settings' hint states. The name, or the refusal text.
std::variant<std::string, std::string_view> settings_display_name(std::string_view text);

// The refusal text of a username, or nothing when it is acceptable.
std::optional<std::string> username_problem(std::string_view username);

// The refusal text of a new password, or nothing when it is acceptable.
std::optional<std::string> password_problem(std::string_view password);

}  // namespace kavro::account
