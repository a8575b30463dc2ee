#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

namespace kavro {

// The key that seals the web client's encrypted-conversation storage. The host keeps it outside
// the browser profile, so that the profile's files alone open nothing.
using StorageKey = std::array<std::uint8_t, 32>;

class StorageKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One implementation per system: a user-only file on Linux (platform/linux/), the data
// protection API of the user's account on Windows. Called from worker threads.
class StorageKeyStore {
 public:
  virtual ~StorageKeyStore() = default;

  // The key, made on first use and the same ever after. Throws StorageKeyError.
  virtual StorageKey storage_key() = 0;
};

}  // namespace kavro
