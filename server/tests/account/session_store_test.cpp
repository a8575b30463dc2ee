#include <gtest/gtest.h>

#include "account/session_store.h"
#include "account/user_store.h"
#include "security/tokens.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace kavro::account {
namespace {

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

class SessionStoreTest : public ::testing::Test {
 protected:
  testing::TestDatabase data_;
  testing::ManualClock clock_;
  std::int64_t user_ = std::get<UserRecord>(UserStore(data_.db()).create("alice", "Alice", "h")).id;
  SessionStore chat_{data_.db(), SessionKind::chat, clock_.clock()};
  SessionStore browser_{data_.db(), SessionKind::browser, clock_.clock()};
};

TEST_F(SessionStoreTest, ATokenFindsItsSessionUntilRevoked_AndOnlyItsHashIsKept) {
  const auto token = chat_.open(user_);
  const auto other = chat_.open(user_);
  EXPECT_EQ(chat_.find(token)->user_id, user_);
  const auto stored = data_.db().read([](store::Reader& r) { return r.query("SELECT token_hash FROM sessions"); });
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& row : stored) EXPECT_NE(row.text(0), token);

  EXPECT_TRUE(chat_.revoke(token));
  EXPECT_FALSE(chat_.find(token));
  EXPECT_FALSE(chat_.revoke(token));
  EXPECT_TRUE(chat_.find(other)) << "revoking one session leaves the others";
  EXPECT_FALSE(chat_.find(""));
  EXPECT_FALSE(chat_.find("not-a-token"));
}

TEST_F(SessionStoreTest, KindsDoNotMix) {
  const auto cookie = browser_.open(user_);
  EXPECT_FALSE(chat_.find(cookie));
  EXPECT_FALSE(chat_.revoke(cookie));
  EXPECT_TRUE(browser_.find(cookie));
}

TEST_F(SessionStoreTest, SessionsExpireUnlessRenewed) {
  const auto kept = chat_.open(user_);
  const auto left = chat_.open(user_);
  clock_.advance(89 * kDay);
  EXPECT_TRUE(chat_.renew(kept));
  clock_.advance(kDay);
  EXPECT_FALSE(chat_.find(left));
  EXPECT_FALSE(chat_.renew(left));
  EXPECT_TRUE(chat_.find(kept));

  const auto cookie = browser_.open(user_);
  clock_.advance(7 * kDay);
  EXPECT_FALSE(browser_.find(cookie));
}

TEST_F(SessionStoreTest, TheDeviceIsKeptWithTheSession) {
  const auto token = chat_.open(user_);
  EXPECT_EQ(chat_.find(token)->device_id, "");
  chat_.set_device(token, "0b5e7a8c-1d2e-4f30-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(chat_.find(token)->device_id, "0b5e7a8c-1d2e-4f30-8a9b-0c1d2e3f4a5b");
}

}  // namespace
}  // namespace kavro::account
