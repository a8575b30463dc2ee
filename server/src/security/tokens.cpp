#include "security/tokens.h"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "security/crypto_init.h"
#include "security/digest.h"
#include "security/encoding.h"

namespace kavro::security {
namespace {

template <std::size_t Bytes>
std::string random_text() {
  init_crypto();
  std::array<std::uint8_t, Bytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string text = to_base64url(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

}  // namespace

std::string random_token() { return random_text<32>(); }

std::string random_code() { return random_text<16>(); }

std::string hash_token(std::string_view token) { return to_hex(sha256(token)); }

}  // namespace kavro::security
