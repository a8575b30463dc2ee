#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/registry_autostart.h"
#include "support/memory_registry.h"

namespace kavro::testing {

// A platform whose launch at login follows the registry rules over an in-memory hive.
class FakePlatform : public Platform {
 public:
  FakePlatform() {
    registry.create_key(std::string(RegistryAutostart::kRunKey));
    registry.create_key(std::string(RegistryAutostart::kApprovalKey));
  }

  std::string os_name() const override { return "linux"; }
  bool launch_at_login() const override { return autostart.is_enabled(); }
  void set_launch_at_login(bool enabled) override {
    if (enabled) {
      autostart.enable();
    } else {
      autostart.disable();
    }
  }
  void show_notification(const QString&, const QString&, std::function<void()>,
                         std::function<void()> unavailable) override {
    unavailable();
  }
  std::vector<RunningProcess> running_processes() const override { return processes; }
  bool native_names_lack_exe() const override { return bare_native_names; }
  // The titles of the given processes' windows, in the order of `windows`.
  std::vector<std::string> window_titles(std::span<const std::int64_t> pids) const override {
    std::vector<std::string> titles;
    for (const auto& [pid, title] : windows) {
      for (const auto wanted : pids) {
        if (wanted == pid) titles.push_back(title);
      }
    }
    return titles;
  }

  void start_installer(int, const std::filesystem::path& path) override { started.push_back(path); }
  StorageKeyStore& storage_keys() override { return *key_store; }

  std::vector<RunningProcess> processes;
  bool bare_native_names = false;  // names match the rules only with their ".exe", as on Windows
  std::vector<std::filesystem::path> started;
  std::vector<std::pair<std::int64_t, std::string>> windows;  // owner and title
  // Always the same key: each byte its index.
  struct CountingKeyStore final : StorageKeyStore {
    StorageKey storage_key() override {
      StorageKey key{};
      for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
      return key;
    }
  } storage_key_store;
  StorageKeyStore* key_store = &storage_key_store;

  MemoryRegistry registry;
  RegistryAutostart autostart{registry, "Kavro", "/opt/kavro/kavro"};
};

}  // namespace kavro::testing
