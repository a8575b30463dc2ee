#pragma once

#include <cstdint>
#include <string>

namespace kavro::sfu {

// Values from the system's cryptographic generator (OpenSSL's RAND_bytes): ICE credentials,
// SSRCs and session ids must not be guessable by another peer.
std::uint32_t random_u32();
std::uint64_t random_u64();
// Text of `length` characters from the ICE alphabet (RFC 8839 ice-char: ALPHA / DIGIT / "+" / "/").
std::string random_ice_text(std::size_t length);

}  // namespace kavro::sfu
