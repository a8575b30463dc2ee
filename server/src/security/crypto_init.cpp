#include "security/crypto_init.h"

#include <sodium.h>

#include <stdexcept>

namespace kavro::security {

void init_crypto() {
  // The one place sodium_init runs; a function-local static makes it once and thread-safe.
  static const bool ready = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

}  // namespace kavro::security
