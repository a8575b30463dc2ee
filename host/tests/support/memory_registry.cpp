#include "support/memory_registry.h"

#include "platform/autostart_error.h"

namespace kavro {

namespace {
constexpr char kNotFound[] = "The system cannot find the file specified. (os error 2)";
constexpr char kAccessDenied[] = "Access is denied. (os error 5)";
}  // namespace

class MemoryRegistry::Key : public RegistryKey {
 public:
  Key(MemoryRegistry& store, std::string path, bool writable)
      : store_(store), path_(std::move(path)), writable_(writable) {}

  std::optional<RegistryValue> read(std::string_view name) const override {
    std::lock_guard lock(store_.mutex_);
    const auto& values = store_.keys_.at(path_);
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }

  void write(std::string_view name, const RegistryValue& value) override {
    if (!writable_) throw AutostartError(kAccessDenied);
    std::lock_guard lock(store_.mutex_);
    store_.keys_.at(path_).insert_or_assign(std::string(name), value);
  }

  void remove(std::string_view name) override {
    if (!writable_) throw AutostartError(kAccessDenied);
    std::lock_guard lock(store_.mutex_);
    auto& values = store_.keys_.at(path_);
    const auto it = values.find(name);
    if (it == values.end()) throw AutostartError(kNotFound);
    values.erase(it);
  }

 private:
  MemoryRegistry& store_;
  std::string path_;
  bool writable_;
};

void MemoryRegistry::create_key(const std::string& path) {
  std::lock_guard lock(mutex_);
  keys_.try_emplace(path);
}

void MemoryRegistry::make_read_only(const std::string& path) {
  std::lock_guard lock(mutex_);
  read_only_.insert(path);
}

void MemoryRegistry::put(const std::string& path, const std::string& name, RegistryValue value) {
  std::lock_guard lock(mutex_);
  keys_[path].insert_or_assign(name, std::move(value));
}

std::optional<RegistryValue> MemoryRegistry::get(const std::string& path, const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto key = keys_.find(path);
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(name);
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

std::unique_ptr<RegistryKey> MemoryRegistry::open(std::string_view path, Access access) {
  std::lock_guard lock(mutex_);
  if (!keys_.contains(path)) throw AutostartError(kNotFound);
  if (access == Access::write && read_only_.contains(path)) throw AutostartError(kAccessDenied);
  return std::make_unique<Key>(*this, std::string(path), access == Access::write);
}

}  // namespace kavro
