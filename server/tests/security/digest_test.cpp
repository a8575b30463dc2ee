#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/digest.h"
#include "security/encoding.h"

namespace kavro::security {
namespace {

TEST(Digest, HmacSha256MatchesRfc4231) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* mac;
  };
  const std::vector<Case> cases = {
      {"test case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"test case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"test case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      // A key longer than the block is hashed first.
      {"test case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.mac) << c.name;
}

TEST(Digest, Sha256MatchesFips180Example) {
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, ConstantTimeEqualComparesWholeValues) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::string mac = hmac_sha256_hex("key", "body");
  std::string last_changed = mac;
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  const std::vector<Case> cases = {
      {mac, mac, true},
      {"", "", true},
      {mac, "x" + mac.substr(1), false},
      {mac, last_changed, false},
      {mac, mac.substr(0, 63), false},
      {mac, mac + "0", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(constant_time_equal(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
  }
}

}  // namespace
}  // namespace kavro::security
