#pragma once

#include <string>

#include "autostart/memory_registry.h"
#include "autostart/registry_autostart.h"
#include "platform/platform.h"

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

  MemoryRegistry registry;
  RegistryAutostart autostart{registry, "Kavro", "/opt/kavro/kavro"};
};

}  // namespace kavro::testing
