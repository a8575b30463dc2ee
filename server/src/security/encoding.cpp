#include "security/encoding.h"

#include <sodium.h>

#include "security/crypto_init.h"

namespace kavro::security {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  init_crypto();
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

std::string to_base64url(std::span<const std::uint8_t> bytes) {
  init_crypto();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);  // the encoder's NUL terminator
  return text;
}

}  // namespace kavro::security
