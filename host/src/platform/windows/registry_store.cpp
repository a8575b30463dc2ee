#include "platform/windows/registry_store.h"

namespace kavro {

RegistryValue RegistryValue::text(std::string_view value) { return {Kind::string, {value.begin(), value.end()}}; }

RegistryValue RegistryValue::bytes(std::vector<std::uint8_t> value) { return {Kind::binary, std::move(value)}; }

std::string RegistryValue::as_text() const { return {data.begin(), data.end()}; }

}  // namespace kavro
