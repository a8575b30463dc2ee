#pragma once

#include <filesystem>
#include <mutex>

#include "platform/storage_key_store.h"

namespace kavro {

// The storage key in a file only its user may read (mode 0600 in a folder of mode 0700). A file
// that others may read, that is not a regular file of this user, or of the wrong size is refused,
// never repaired or replaced: that would lose what it sealed.
class FileStorageKeyStore final : public StorageKeyStore {
 public:
  explicit FileStorageKeyStore(std::filesystem::path file);

  StorageKey storage_key() override;

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

// Where the host keeps it: beside, not inside, the browser profile's data.
std::filesystem::path default_storage_key_file();

}  // namespace kavro
