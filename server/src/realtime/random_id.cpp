#include "realtime/random_id.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "realtime/base64.h"

namespace kavro::realtime {

std::string random_id() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not start");
  std::array<unsigned char, 15> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  auto id = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (auto& c : id) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return id;
}

}  // namespace kavro::realtime
