#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/windows/registry_store.h"

namespace kavro {

// A registry hive in memory, with the system's failure texts, for testing the registry rules
// where no Windows registry exists. Thread-safe.
class MemoryRegistry : public RegistryStore {
 public:
  void create_key(const std::string& path);
  // A key that opens for reading only; writing is refused as access denied.
  void make_read_only(const std::string& path);
  void put(const std::string& path, const std::string& name, RegistryValue value);
  std::optional<RegistryValue> get(const std::string& path, const std::string& name) const;

  std::unique_ptr<RegistryKey> open(std::string_view path, Access access) override;

 private:
  class Key;
  using Values = std::map<std::string, RegistryValue, std::less<>>;
  mutable std::mutex mutex_;
  std::map<std::string, Values, std::less<>> keys_;
  std::set<std::string, std::less<>> read_only_;
};

}  // namespace kavro
