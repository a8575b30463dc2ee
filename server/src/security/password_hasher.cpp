#include "security/password_hasher.h"

#include <sodium.h>

#include <stdexcept>

#include "security/crypto_init.h"

namespace kavro::security {
namespace {

// libsodium reads stored hashes as C strings, bounded by crypto_pwhash_STRBYTES.
bool fits(std::string_view stored) { return !stored.empty() && stored.size() < crypto_pwhash_STRBYTES; }

}  // namespace

PasswordHashLimits PasswordHashLimits::interactive() {
  return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

PasswordHasher::PasswordHasher(PasswordHashLimits limits) : limits_(limits) {
  init_crypto();
  if (limits.ops_limit < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
      limits.mem_limit < crypto_pwhash_argon2id_MEMLIMIT_MIN) {
    throw std::invalid_argument("password hash limits are below the Argon2id minimum");
  }
}

std::string PasswordHasher::hash(std::string_view password) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), limits_.ops_limit, limits_.mem_limit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool PasswordHasher::verify(std::string_view stored, std::string_view password) const {
  if (!fits(stored)) return false;
  const std::string hash(stored);
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool PasswordHasher::needs_rehash(std::string_view stored) const {
  if (!fits(stored)) return true;
  const std::string hash(stored);
  // The Argon2id variant answers "invalid" (-1) for Argon2i and other forms: those need a new hash too.
  return crypto_pwhash_argon2id_str_needs_rehash(hash.c_str(), limits_.ops_limit, limits_.mem_limit) != 0;
}

}  // namespace kavro::security
