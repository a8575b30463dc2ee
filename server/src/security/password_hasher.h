#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::security {

// Argon2id cost: passes over memory and memory in bytes.
struct PasswordHashLimits {
  std::uint64_t ops_limit;
  std::size_t mem_limit;

  // libsodium's interactive limits (2 passes, 64 MiB): the default for sign-in.
  static PasswordHashLimits interactive();
};

// Argon2id password hashes in the PHC string form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), which
// carries its own salt and cost.
class PasswordHasher {
 public:
  // Throws std::invalid_argument for limits below what Argon2id allows.
  explicit PasswordHasher(PasswordHashLimits limits = PasswordHashLimits::interactive());

  // A new hash with a fresh salt. Throws std::runtime_error when the memory cannot be had.
  std::string hash(std::string_view password) const;
  // False for a wrong password and for anything that is not a hash this library can read.
  bool verify(std::string_view stored, std::string_view password) const;
  // True when `stored` is not Argon2id at this hasher's cost: hash the password again after a good sign-in.
  bool needs_rehash(std::string_view stored) const;

 private:
  PasswordHashLimits limits_;
};

}  // namespace kavro::security
