#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "security/secret_box.h"

namespace kavro::security {
namespace {

SecretKey key_of(std::uint8_t first) {
  std::array<std::uint8_t, SecretKey::size> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return SecretKey(bytes);
}

const SecretKey kKey = key_of(0);

TEST(SecretBox, SealedSecretsOpenToTheSameBytes) {
  const SecretBox box(kKey);
  const std::vector<std::string> secrets = {"", "whsec_4f9a", std::string("nul\0inside", 10), "Grüße 👋",
                                            std::string(4096, 'x')};
  for (const std::string& secret : secrets) {
    const auto sealed = box.seal(secret);
    EXPECT_EQ(sealed.size(), 24 + 16 + secret.size());
    EXPECT_EQ(std::get<std::string>(box.open(sealed)), secret);
    EXPECT_NE(sealed, box.seal(secret)) << "every box has a fresh nonce";
  }
}

TEST(SecretBox, ChangedBoxesAndOtherKeysAreRefused) {
  const SecretBox box(kKey);
  const auto sealed = box.seal("bot signing secret");
  // One flipped bit anywhere: nonce, tag or ciphertext.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_EQ(std::get<OpenError>(box.open(changed)), OpenError::forged) << "byte " << i;
  }
  auto truncated = sealed;
  truncated.pop_back();
  EXPECT_EQ(std::get<OpenError>(box.open(truncated)), OpenError::forged);
  EXPECT_EQ(std::get<OpenError>(box.open(std::vector<std::uint8_t>(39))), OpenError::malformed);
  EXPECT_EQ(std::get<OpenError>(box.open({})), OpenError::malformed);

  const SecretBox other(key_of(1));
  EXPECT_EQ(std::get<OpenError>(other.open(sealed)), OpenError::forged);
}

}  // namespace
}  // namespace kavro::security
