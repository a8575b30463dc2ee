#include "account/profile_rules.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kavro::account {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The code points of valid UTF-8 without control characters, or nothing.
std::optional<std::vector<std::uint32_t>> printable_code_points(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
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
    points.push_back(code);
    i += extra + 1;
  }
  return points;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Letters of the scripts the interface is written in (Latin with its accents, Greek, Cyrillic,
// Arabic, the CJK ideographs, kana and Hangul) and combining marks, which some of them type
// separately; the symbols and punctuation of those blocks stay out.
bool is_name_letter(std::uint32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == 0xD7 || c == 0xF7) return false;
  static constexpr std::pair<std::uint32_t, std::uint32_t> kRanges[] = {
      {0x00C0, 0x024F},  // Latin-1 letters, Latin Extended-A and -B
      {0x0300, 0x036F},  // combining diacritical marks
      {0x0386, 0x03FF},  // Greek
      {0x0400, 0x052F},  // Cyrillic
      {0x0620, 0x064A},  // Arabic letters
      {0x064B, 0x065F},  // Arabic marks
      {0x0660, 0x0669},  // Arabic-Indic digits
      {0x066E, 0x06D3},  // more Arabic letters
      {0x1100, 0x11FF},  // Hangul Jamo
      {0x1E00, 0x1EFF},  // Latin Extended Additional (Vietnamese)
      {0x3041, 0x3096},  // Hiragana
      {0x30A1, 0x30FA},  // Katakana
      {0x30FC, 0x30FC},  // the long vowel mark
      {0x3400, 0x4DBF},  // CJK Extension A
      {0x4E00, 0x9FFF},  // CJK ideographs
      {0xAC00, 0xD7A3},  // Hangul syllables
  };
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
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
  text = trimmed(text);
  const auto points = printable_code_points(text);
  if (!points || points->empty() || points->size() > kDisplayNameMax) return std::nullopt;
  return std::string(text);
}

std::variant<std::string, std::string_view> settings_display_name(std::string_view text) {
  text = trimmed(text);
  const auto points = printable_code_points(text);
  if (!points || points->size() < kSettingsDisplayNameMin || points->size() > kSettingsDisplayNameMax)
    return std::string_view("Display name must be 3 to 20 characters.");
  for (const auto c : *points) {
    if (c != ' ' && c != '_' && c != '.' && !is_name_letter(c))
      return std::string_view("Display name can hold only letters, numbers, spaces, \"_\" and \".\".");
  }
  return std::string(text);
}

std::optional<std::string> password_problem(std::string_view password) {
  if (password.size() < kPasswordMin) return "Password must be at least 8 characters.";
  if (password.size() > kPasswordMax) return "Password is too long.";
  return std::nullopt;
}

}  // namespace kavro::account
