#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavro::security {

std::string to_hex(std::span<const std::uint8_t> bytes);  // lower case

// URL-safe base64 without padding (RFC 4648 section 5).
std::string to_base64url(std::span<const std::uint8_t> bytes);

}  // namespace kavro::security
