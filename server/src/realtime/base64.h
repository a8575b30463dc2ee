#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro::realtime {

// Standard base64 with padding (RFC 4648, section 4), as Engine.IO's polling transport uses it.
std::string base64_encode(std::string_view bytes);
// Accepts padded and unpadded text; nothing on any other character or a bad length.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kavro::realtime
