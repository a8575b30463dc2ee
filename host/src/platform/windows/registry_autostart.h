#pragma once

#include <string>
#include <string_view>

#include "platform/windows/registry_store.h"

namespace kavro {

// Launch at login through the Windows registry: a Run value that starts the program, and the
// Explorer's approval value beside it, whose last 8 bytes are zero while the user has not
// turned the entry off. Failures throw AutostartError with the system's message.
class RegistryAutostart {
 public:
  static constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr std::string_view kApprovalKey =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

  // `value_name` is the product name; `executable` the program's full path.
  RegistryAutostart(RegistryStore& store, std::string value_name, std::string executable);

  // Registered (the Run value is a string) and approved (no approval value of 8 bytes or more
  // with a non-zero byte among its last 8).
  bool is_enabled() const;
  // Writes the Run value, then the enabled mark when the approval key can be opened.
  void enable() const;
  // Deletes the Run value (failing when it is missing); the approval value stays.
  void disable() const;

  // The Run value's data: the quoted path and a space (no launch arguments).
  std::string run_command() const;
  static RegistryValue enabled_mark();

 private:
  RegistryStore& store_;
  std::string value_name_;
  std::string executable_;
};

}  // namespace kavro
