#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/feedback/feedback.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class FeedbackTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec("INSERT INTO users (username, display_name, password_hash, created_at) VALUES (?, ?, 'x', 0)",
                {name, name})
          .last_insert_id;
    });
  }
  std::vector<FeedbackEntry> stored() {
    return db_.db().read([](store::Reader& r) { return recent_feedback(r, 100); });
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  Feedback feedback_{db_.db(), clock_.clock()};
  std::int64_t ada_ = add_user("ada");
};

TEST_F(FeedbackTest, StoresTheTrimmedTextWithItsKindAndVersion) {
  EXPECT_EQ(feedback_.submit(ada_, {{"type", "bug"}, {"message", "  It crashes\non start  "}}).status, 200);
  EXPECT_EQ(feedback_.submit(ada_, {{"type", "praise"}, {"message", "Lovely"}, {"app_version", "1.4.0"}}).status, 200);
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, "praise");
  EXPECT_EQ(entries[0].app_version, "1.4.0");
  EXPECT_EQ(entries[1].message, "It crashes\non start");
  EXPECT_EQ(entries[1].username, "ada");
  EXPECT_EQ(entries[1].app_version, std::nullopt);
}

TEST_F(FeedbackTest, RefusesWhatBreaksTheRules) {
  const std::pair<const char*, json> refused[] = {
      {"unknown kind", {{"type", "rant"}, {"message", "Hello there"}}},
      {"no kind", {{"message", "Hello there"}}},
      {"four characters with spaces", {{"type", "general"}, {"message", "  abcd  "}}},
      {"2,001 characters", {{"type", "general"}, {"message", std::string(2'001, 'a')}}},
      {"a control character", {{"type", "general"}, {"message", "Hello\x1B[2J there"}}},
      {"a version too long", {{"type", "general"}, {"message", "Hello there"}, {"app_version", std::string(65, '1')}}},
      {"a version that is a number", {{"type", "general"}, {"message", "Hello there"}, {"app_version", 1}}},
      {"not an object", json("Hello there")},
  };
  for (const auto& [name, body] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(feedback_.submit(ada_, body).status, 400);
  }
  EXPECT_TRUE(stored().empty()) << "nothing refused was stored";
  EXPECT_EQ(feedback_.submit(ada_, {{"type", "general"}, {"message", std::string(2'000, 'a')}}).status, 200);
}

TEST_F(FeedbackTest, APerUserLimitAnswers429WithTheWait) {
  const json note = {{"type", "general"}, {"message", "Hello there"}};
  for (int i = 0; i < Feedback::kPerHour; ++i) ASSERT_EQ(feedback_.submit(ada_, note).status, 200);
  const auto refused = feedback_.submit(ada_, note);
  EXPECT_EQ(refused.status, 429);
  EXPECT_FALSE(refused.header("Retry-After").empty());
  EXPECT_EQ(feedback_.submit(add_user("bob"), note).status, 200) << "the limit is per user";
  clock_.advance(60 * 60 * 1000);
  EXPECT_EQ(feedback_.submit(ada_, note).status, 200);
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(Feedback::kPerHour) + 2);
}

TEST_F(FeedbackTest, OutlivesTheAccountThatSentIt) {
  ASSERT_EQ(feedback_.submit(ada_, {{"type", "feature"}, {"message", "Dark mode please"}}).status, 200);
  db_.db().write([&](store::Transaction& tx) { tx.exec("DELETE FROM users WHERE id = ?", {ada_}); });
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].username, "");
}

}  // namespace
}  // namespace kavro::chat
