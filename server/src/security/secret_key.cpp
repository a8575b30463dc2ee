#include "security/secret_key.h"

#include <sodium.h>

#include <algorithm>

namespace kavro::security {

static_assert(SecretKey::size == crypto_secretbox_KEYBYTES);

SecretKey::SecretKey(std::span<const std::uint8_t, size> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

}  // namespace kavro::security
