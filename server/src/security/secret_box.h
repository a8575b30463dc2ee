#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "security/secret_key.h"

namespace kavro::security {

enum class OpenError {
  malformed = 1,  // too short to be a sealed box
  forged,         // fails authentication: changed, or sealed under another key
};

// Seals short secrets that must be read back (bot signing secrets, music-service tokens) with
// XSalsa20-Poly1305 under the configured key. A box is nonce (24 bytes) + tag (16) + ciphertext, to be
// stored as a blob; every seal draws a fresh random nonce.
class SecretBox {
 public:
  explicit SecretBox(SecretKey key) : key_(std::move(key)) {}

  std::vector<std::uint8_t> seal(std::string_view secret) const;
  std::variant<std::string, OpenError> open(std::span<const std::uint8_t> box) const;

 private:
  SecretKey key_;
};

}  // namespace kavro::security
