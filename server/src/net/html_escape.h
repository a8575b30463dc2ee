#pragma once

#include <string>
#include <string_view>

namespace kavro::net {

// Escapes text for HTML content and quoted attribute values (either quote).
std::string escape_html(std::string_view text);

}  // namespace kavro::net
