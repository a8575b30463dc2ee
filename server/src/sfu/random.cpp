#include "sfu/random.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace kavro::sfu {
namespace {

void fill(void* out, std::size_t size) {
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
    throw std::runtime_error("random generator failed");
  }
}

}  // namespace

std::uint32_t random_u32() {
  std::uint32_t v = 0;
  fill(&v, sizeof v);
  return v;
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  fill(&v, sizeof v);
  return v;
}

std::string random_ice_text(std::size_t length) {
  // 64 characters, so each random byte's low six bits pick one without bias.
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes(length, '\0');
  fill(bytes.data(), bytes.size());
  for (auto& c : bytes) c = alphabet[static_cast<unsigned char>(c) & 0x3F];
  return bytes;
}

}  // namespace kavro::sfu
