#pragma once

#include <cstddef>
#include <string_view>

namespace kavro::chat {

// Text without the ASCII white space around it.
inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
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

}  // namespace kavro::chat
