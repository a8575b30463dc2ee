#include "platform/windows/registry_autostart.h"

#include <algorithm>

#include "platform/autostart_error.h"

namespace kavro {

RegistryAutostart::RegistryAutostart(RegistryStore& store, std::string value_name, std::string executable)
    : store_(store), value_name_(std::move(value_name)), executable_(std::move(executable)) {}

// Quoted: an unquoted path with a space would let Windows start a program at a shorter prefix.
std::string RegistryAutostart::run_command() const { return "\"" + executable_ + "\" "; }

RegistryValue RegistryAutostart::enabled_mark() {
  std::vector<std::uint8_t> mark(12, 0);
  mark[0] = 0x02;
  return RegistryValue::bytes(std::move(mark));
}

bool RegistryAutostart::is_enabled() const {
  const auto run = store_.open(kRunKey, RegistryStore::Access::read);
  const auto command = run->read(value_name_);
  const bool registered = command && command->kind == RegistryValue::Kind::string;

  bool approved = true;
  try {
    const auto approval = store_.open(kApprovalKey, RegistryStore::Access::read);
    if (const auto mark = approval->read(value_name_); mark && mark->data.size() >= 8) {
      approved = std::all_of(mark->data.end() - 8, mark->data.end(), [](std::uint8_t b) { return b == 0; });
    }
  } catch (const AutostartError&) {
    // No approval key: nothing has turned the entry off.
  }
  return registered && approved;
}

void RegistryAutostart::enable() const {
  store_.open(kRunKey, RegistryStore::Access::write)->write(value_name_, RegistryValue::text(run_command()));
  std::unique_ptr<RegistryKey> approval;
  try {
    approval = store_.open(kApprovalKey, RegistryStore::Access::write);
  } catch (const AutostartError&) {
    return;
  }
  approval->write(value_name_, enabled_mark());
}

void RegistryAutostart::disable() const { store_.open(kRunKey, RegistryStore::Access::write)->remove(value_name_); }

}  // namespace kavro
