#pragma once

namespace kavro::security {

// Initialises libsodium, once per process. Every function of this library calls it first, so callers need
// not; the server calls it at start so that a broken library stops it there. Thread-safe. Throws
// std::runtime_error when libsodium cannot start.
void init_crypto();

}  // namespace kavro::security
