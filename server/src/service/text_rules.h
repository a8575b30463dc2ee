#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace kavro::chat {

// Text without the ASCII white space around it.
inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Whether the text is exactly one of the fixed choices (a type, a reason, a host).
inline bool is_one_of(std::string_view text, std::span<const std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// The length a browser sees: one unit per code point, two for those beyond the BMP (four-byte
// UTF-8 sequences). The text is valid UTF-8: the JSON parser checked it.
inline std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Whether a text may run over several lines; those keep their line breaks and tabs.
enum class Lines { one, many };

// Whether the text holds a control character: C0, DEL or C1, line breaks and tabs aside in a text of
// many lines. They are invisible or break what shows the text elsewhere (NUL cuts it short in C
// strings). The text is valid UTF-8: the JSON parser checked it.
inline bool has_control_characters(std::string_view utf8, Lines lines) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (lines == Lines::many && (byte == '\n' || byte == '\r' || byte == '\t')) continue;
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F: 0xC2 then 0x80 to 0x9F.
    if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return true;
  }
  return false;
}

}  // namespace kavro::chat
