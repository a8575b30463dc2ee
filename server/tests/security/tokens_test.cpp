#include <gtest/gtest.h>

#include <set>
#include <string>

#include "security/tokens.h"

namespace kavro::security {
namespace {

bool url_safe(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(Tokens, TokensAndCodesAreUrlSafeAndFresh) {
  struct Kind {
    const char* name;
    std::string (*make)();
    std::size_t length;  // base64 without padding of 32 and 16 bytes
  };
  for (const Kind& kind : {Kind{"token", random_token, 43}, Kind{"code", random_code, 22}}) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
      const std::string value = kind.make();
      EXPECT_EQ(value.size(), kind.length) << kind.name;
      EXPECT_TRUE(url_safe(value)) << kind.name << ": " << value;
      seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 64u) << kind.name;
  }
}

TEST(Tokens, StoredHashIsSha256HexOfTheToken) {
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string token = random_token();
  EXPECT_EQ(hash_token(token), hash_token(token));
  EXPECT_NE(hash_token(token), hash_token(token + "x"));
  EXPECT_EQ(hash_token(token).find(token), std::string::npos);
}

}  // namespace
}  // namespace kavro::security
