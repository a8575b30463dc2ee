#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// One value of the Windows registry: a string (REG_SZ, kept as UTF-8), binary data (REG_BINARY)
// or any other type, with its raw bytes.
struct RegistryValue {
  enum class Kind { string, binary, other };
  Kind kind = Kind::string;
  std::vector<std::uint8_t> data;

  static RegistryValue text(std::string_view value);
  static RegistryValue bytes(std::vector<std::uint8_t> value);
  std::string as_text() const;
  bool operator==(const RegistryValue&) const = default;
};

// An open key. Failures throw AutostartError with the system's message.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual std::optional<RegistryValue> read(std::string_view name) const = 0;
  virtual void write(std::string_view name, const RegistryValue& value) = 0;
  // Fails when the value does not exist.
  virtual void remove(std::string_view name) = 0;
};

// The current user's hive.
class RegistryStore {
 public:
  enum class Access { read, write };
  virtual ~RegistryStore() = default;
  // Opens an existing key; throws AutostartError when it is missing or access is refused.
  virtual std::unique_ptr<RegistryKey> open(std::string_view path, Access access) = 0;
};

}  // namespace kavro
