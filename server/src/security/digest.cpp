#include "security/digest.h"

#include <sodium.h>

#include "security/crypto_init.h"
#include "security/encoding.h"

namespace kavro::security {
namespace {

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  init_crypto();
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), bytes_of(data), data.size());
  return digest;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  static_assert(crypto_auth_hmacsha256_BYTES == 32);
  init_crypto();
  // The streaming form takes keys of any length (longer ones are hashed first, as RFC 2104 says).
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_of(message), message.size());
  std::array<std::uint8_t, 32> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return to_hex(mac);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  init_crypto();
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kavro::security
