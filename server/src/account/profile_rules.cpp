#include "account/profile_rules.h"

#include <cstdint>

namespace kavro::account {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number of code points of valid UTF-8 without control characters, or nothing.
std::optional<std::size_t> printable_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) return std::nullopt;
    i += extra + 1;
  }
  return count;
}

}  // namespace

bool is_valid_username(std::string_view username) { return !username_problem(username); }

std::optional<std::string> username_problem(std::string_view username) {
  if (username.size() < kUsernameMin) return "Username must be at least 3 characters.";
  if (username.size() > kUsernameMax) return "Username must be at most 20 characters.";
  for (const char c : username) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!allowed) return "Lowercase letters, numbers, dots and underscores only.";
  }
  return std::nullopt;
}

std::optional<std::string> clean_display_name(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const auto length = printable_length(text);
  if (!length || *length == 0 || *length > kDisplayNameMax) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> password_problem(std::string_view password) {
  if (password.size() < kPasswordMin) return "Password must be at least 8 characters.";
  if (password.size() > kPasswordMax) return "Password is too long.";
  return std::nullopt;
}

}  // namespace kavro::account
