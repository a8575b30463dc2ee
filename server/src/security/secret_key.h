#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kavro::security {

// The 256-bit key that seals secrets at rest. It comes from the server's configuration; there is no
// built-in one. The bytes are wiped when the key goes away.
class SecretKey {
 public:
  static constexpr std::size_t size = 32;

  explicit SecretKey(std::span<const std::uint8_t, size> bytes);
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();

  const std::array<std::uint8_t, size>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, size> bytes_{};
};

}  // namespace kavro::security
