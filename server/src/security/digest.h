#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::security {

std::array<std::uint8_t, 32> sha256(std::string_view data);

// HMAC-SHA256 (RFC 2104) of `message` under `key`, as lower-case hex: the signature of an event post.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Compares secrets (token hashes, signatures) in time that does not depend on where they differ. Lengths
// are not secret: different lengths are simply unequal.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kavro::security
