#include <gtest/gtest.h>

#include "account/auth_codes.h"
#include "account/user_store.h"
#include "security/tokens.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace kavro::account {
namespace {

// RFC 7636 appendix B.
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr std::string_view kRedirect = "http://127.0.0.1:8470/callback";

class AuthCodesTest : public ::testing::Test {
 protected:
  void SetUp() override { user_id_ = std::get<UserRecord>(UserStore(data_.db()).create("alice", "Alice", "x")).id; }
  std::string issue() {
    return codes_.issue({user_id_, "kavro-desktop", std::string(kRedirect), std::string(kChallenge)});
  }

  testing::TestDatabase data_;
  testing::ManualClock clock_;
  AuthCodes codes_{data_.db(), clock_.clock()};
  std::int64_t user_id_ = 0;
};

TEST_F(AuthCodesTest, TheRfcExampleVerifierMatchesItsChallenge) {
  EXPECT_EQ(s256_challenge(kVerifier), kChallenge);
  EXPECT_TRUE(is_code_verifier(kVerifier));
  EXPECT_TRUE(is_s256_challenge(kChallenge));
}

TEST_F(AuthCodesTest, ACodeIsExchangedOnceAndStoredOnlyAsItsHash) {
  const auto code = issue();
  EXPECT_GE(code.size(), 22u);  // 128 bits in URL-safe base64
  const auto stored =
      data_.db().read([](store::Reader& r) { return r.query_one("SELECT code_hash FROM auth_codes")->text(0); });
  EXPECT_EQ(stored, security::hash_token(code));

  EXPECT_EQ(codes_.exchange(code, "kavro-desktop", kRedirect, kVerifier),
            (std::variant<std::int64_t, ExchangeError>(user_id_)));
  EXPECT_EQ(codes_.exchange(code, "kavro-desktop", kRedirect, kVerifier),
            (std::variant<std::int64_t, ExchangeError>(ExchangeError::unknown_code)));
}

TEST_F(AuthCodesTest, ACodeExpiresAfterFiveMinutes) {
  const auto early = issue();
  const auto late = issue();
  clock_.advance(kCodeLifetimeMs - 1);
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(codes_.exchange(early, "kavro-desktop", kRedirect, kVerifier)));
  clock_.advance(1);
  EXPECT_EQ(std::get<ExchangeError>(codes_.exchange(late, "kavro-desktop", kRedirect, kVerifier)),
            ExchangeError::unknown_code);
}

TEST_F(AuthCodesTest, EveryBindingIsChecked_AndAFailedAttemptUsesTheCodeUp) {
  const std::string other_verifier(43, 'a');
  const struct {
    const char* name;
    std::string client;
    std::string redirect;
    std::string verifier;
    ExchangeError expected;
  } cases[] = {
      {"another client", "other-app", std::string(kRedirect), std::string(kVerifier), ExchangeError::wrong_client},
      {"trailing slash", "kavro-desktop", std::string(kRedirect) + "/", std::string(kVerifier),
       ExchangeError::wrong_redirect_uri},
      {"another port", "kavro-desktop", "http://127.0.0.1:8471/callback", std::string(kVerifier),
       ExchangeError::wrong_redirect_uri},
      {"another verifier", "kavro-desktop", std::string(kRedirect), other_verifier, ExchangeError::wrong_verifier},
      {"the challenge as verifier", "kavro-desktop", std::string(kRedirect), std::string(kChallenge),
       ExchangeError::wrong_verifier},
      {"no verifier", "kavro-desktop", std::string(kRedirect), "", ExchangeError::wrong_verifier},
  };
  for (const auto& c : cases) {
    const auto code = issue();
    EXPECT_EQ(std::get<ExchangeError>(codes_.exchange(code, c.client, c.redirect, c.verifier)), c.expected) << c.name;
    EXPECT_EQ(std::get<ExchangeError>(codes_.exchange(code, "kavro-desktop", kRedirect, kVerifier)),
              ExchangeError::unknown_code)
        << c.name;
  }
  EXPECT_EQ(std::get<ExchangeError>(codes_.exchange("never-issued", "kavro-desktop", kRedirect, kVerifier)),
            ExchangeError::unknown_code);
}

}  // namespace
}  // namespace kavro::account
