#pragma once

#include <cstddef>
#include <string_view>

#include "service/text_rules.h"

namespace kavro::chat {

// An http(s) address of a GIF or its page, as the client shows and loads it: bounded, with
// something after the scheme, and without blanks, control characters or the marks that end an
// attribute or a quoted address (" < > \).
inline bool is_web_address(std::string_view url) {
  constexpr std::size_t kMaxUrlBytes = 2048;
  const std::size_t scheme = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
  return scheme > 0 && url.size() > scheme && url.size() <= kMaxUrlBytes && !has_control_characters(url, Lines::one) &&
         url.find_first_of(" \"<>\\") == std::string_view::npos;
}

}  // namespace kavro::chat
