#include <gtest/gtest.h>

#include <sodium.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "security/password_hasher.h"

namespace kavro::security {
namespace {

// The least cost Argon2id allows keeps the sanitized tests quick; one test uses the real default.
const PasswordHashLimits kCheap = {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};

TEST(PasswordHasher, DefaultHashIsArgon2idAtInteractiveCost) {
  const PasswordHasher hasher;
  const std::string stored = hasher.hash("correct horse battery staple");
  EXPECT_EQ(stored.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << stored;
  EXPECT_TRUE(hasher.verify(stored, "correct horse battery staple"));
  EXPECT_FALSE(hasher.needs_rehash(stored));
}

TEST(PasswordHasher, OnlyTheSamePasswordVerifies) {
  const PasswordHasher hasher(kCheap);
  const std::string password = std::string("pässword 1 with\0nul", 20);
  const std::string stored = hasher.hash(password);
  EXPECT_NE(stored, hasher.hash(password)) << "each hash has its own salt";
  EXPECT_TRUE(hasher.verify(stored, password));

  const std::vector<std::string> wrong = {
      "",
      "Pässword 1 with",
      password.substr(0, password.size() - 1),
      password + " ",
      std::string("pässword 1 with", 16),
  };
  for (const std::string& attempt : wrong) EXPECT_FALSE(hasher.verify(stored, attempt)) << attempt;
}

TEST(PasswordHasher, UnreadableHashesNeverVerifyAndNeedRehash) {
  const PasswordHasher hasher(kCheap);
  const std::string stored = hasher.hash("secret");
  std::string tampered = stored;
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(hasher.verify(tampered, "secret"));
  const std::vector<std::string> unreadable = {"", "secret", "$argon2id$", stored.substr(0, stored.size() / 2),
                                               std::string(500, 'a')};
  for (const std::string& bad : unreadable) {
    EXPECT_FALSE(hasher.verify(bad, "secret")) << bad;
    EXPECT_TRUE(hasher.needs_rehash(bad)) << bad;
  }
}

TEST(PasswordHasher, RehashIsNeededWhenTheCostOrAlgorithmChanged) {
  const PasswordHasher cheap(kCheap);
  const PasswordHasher dearer({kCheap.ops_limit + 1, kCheap.mem_limit * 2});
  const std::string stored = cheap.hash("secret");
  EXPECT_FALSE(cheap.needs_rehash(stored));
  EXPECT_TRUE(dearer.needs_rehash(stored));
  EXPECT_TRUE(dearer.verify(stored, "secret")) << "an old hash still signs in";

  // Argon2i at the very same cost is still the wrong algorithm.
  const PasswordHasher argon2i_cost({crypto_pwhash_argon2i_OPSLIMIT_MIN, kCheap.mem_limit});
  char argon2i[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_argon2i_str(argon2i, "secret", 6, crypto_pwhash_argon2i_OPSLIMIT_MIN, kCheap.mem_limit), 0);
  EXPECT_TRUE(argon2i_cost.verify(argon2i, "secret"));
  EXPECT_FALSE(argon2i_cost.needs_rehash(argon2i_cost.hash("secret")));
  EXPECT_TRUE(argon2i_cost.needs_rehash(argon2i));
}

TEST(PasswordHasher, RefusesLimitsBelowTheMinimum) {
  EXPECT_THROW(PasswordHasher({0, kCheap.mem_limit}), std::invalid_argument);
  EXPECT_THROW(PasswordHasher({kCheap.ops_limit, 1024}), std::invalid_argument);
}

}  // namespace
}  // namespace kavro::security
