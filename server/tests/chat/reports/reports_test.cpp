#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/reports/reports.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::refusal;

json report(const char* type, std::int64_t id, const char* reason = "spam") {
  return {{"target_type", type}, {"target_id", id}, {"reason", reason}};
}

class ReportsTest : public ::testing::Test {
 protected:
  std::int64_t direct(std::int64_t from, std::int64_t to, const char* text) {
    return world_.exec("INSERT INTO messages (dm_low, dm_high, sender_id, content, created_at) VALUES (?, ?, ?, ?, 0)",
                       {std::min(from, to), std::max(from, to), from, std::string(text)});
  }
  std::int64_t in_group(std::int64_t group, std::int64_t from) {
    return world_.exec("INSERT INTO messages (group_id, sender_id, content, created_at) VALUES (?, ?, 'g', 0)",
                       {group, from});
  }
  std::int64_t in_channel(std::int64_t channel, std::int64_t from) {
    return world_.exec("INSERT INTO messages (channel_id, sender_id, content, created_at) VALUES (?, ?, 'c', 0)",
                       {channel, from});
  }

  testing::ChatWorld world_;
  testing::ManualClock clock_;
  Reports reports_{world_.db(), clock_.clock()};
  std::int64_t a_ = world_.user("alice");
  std::int64_t b_ = world_.user("bob");
  std::int64_t c_ = world_.user("carol");
};

TEST_F(ReportsTest, TakesWhatTheReporterCanSeeAndRefusesTheRestAlike) {
  const auto dm = direct(b_, a_, "buy now");
  const auto own_dm = direct(a_, b_, "mine");
  const auto others_dm = direct(b_, c_, "not for alice");
  const auto group = world_.group(b_, {a_});
  const auto foreign_group = world_.group(b_, {c_});
  const auto group_message = in_group(group, b_);
  const auto foreign_group_message = in_group(foreign_group, b_);
  const auto server = world_.server(b_);
  world_.join(server, a_);
  const auto channel = world_.channel(server);
  const auto channel_message = in_channel(channel, b_);
  const auto private_server = world_.server(c_);
  const auto hidden_message = in_channel(world_.channel(private_server), c_);
  const auto public_server = world_.server(c_);
  world_.exec("UPDATE servers SET is_public = 1 WHERE id = ?", {public_server});

  const std::pair<const char*, json> accepted[] = {
      {"a direct message to me", report("message_dm", dm)},
      {"a group message of my group", report("message_group", group_message)},
      {"a message of a channel I see", report("message_channel", channel_message)},
      {"another user", report("profile", b_, "harassment")},
      {"my server", report("server", server)},
      {"a server I can find", report("server", public_server)},
      {"my group", report("group", group)},
  };
  for (const auto& [name, body] : accepted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer(reports_.submit(a_, body)), json({{"success", true}, {"duplicate", false}}));
    clock_.advance(Reports::kLimit.window_ms);
  }

  const std::pair<const char*, json> unseen[] = {
      {"my own message", report("message_dm", own_dm)},
      {"a conversation of others", report("message_dm", others_dm)},
      {"a group message as a direct one", report("message_dm", group_message)},
      {"a group I am not in", report("message_group", foreign_group_message)},
      {"a channel of a server I am not in", report("message_channel", hidden_message)},
      {"a direct message as a channel one", report("message_channel", dm)},
      {"myself", report("profile", a_)},
      {"nobody", report("profile", 9999)},
      {"a private server of others", report("server", private_server)},
      {"someone else's group", report("group", foreign_group)},
  };
  for (const auto& [name, body] : unseen) {
    SCOPED_TRACE(name);
    const auto failure = refusal(reports_.submit(a_, body));
    EXPECT_EQ(failure.error, "That can't be reported.");
    EXPECT_EQ(failure.code, "not_found");
  }

  const auto stored = reports_.list(false);
  ASSERT_EQ(stored.size(), std::size(accepted));
  EXPECT_EQ(stored[0].target_type, "message_dm");
  EXPECT_EQ(stored[0].snapshot, "buy now");
  EXPECT_EQ(stored[3].snapshot, "bob");
  EXPECT_EQ(stored[3].reporter, "alice");
}

TEST_F(ReportsTest, ASecondReportOfOneTargetIsADuplicateAndStoresNothing) {
  EXPECT_EQ(answer(reports_.submit(a_, report("profile", b_))), json({{"success", true}, {"duplicate", false}}));
  auto again = report("profile", b_, "other");
  again["details"] = "more";
  EXPECT_EQ(answer(reports_.submit(a_, again)), json({{"success", true}, {"duplicate", true}}));
  // Another reporter's report of the same target is their own.
  EXPECT_EQ(answer(reports_.submit(c_, report("profile", b_))), json({{"success", true}, {"duplicate", false}}));
  const auto stored = reports_.list(false);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].reason, "spam");
  EXPECT_EQ(stored[0].details, std::nullopt);
}

TEST_F(ReportsTest, RefusesBodiesOutsideTheTypesReasonsAndLimits) {
  const auto with = [this](const char* field, json value) {
    auto body = report("profile", b_);
    body[field] = std::move(value);
    return body;
  };
  const std::pair<const char*, json> refused[] = {
      {"not an object", json::array()},
      {"unknown type", with("target_type", "channel")},
      {"type in capitals", with("target_type", "PROFILE")},
      {"id as text", with("target_id", "2")},
      {"zero id", with("target_id", 0)},
      {"unknown reason", with("reason", "boring")},
      {"no reason", with("reason", nullptr)},
      {"details over 1000", with("details", std::string(1001, 'd'))},
      {"details not text", with("details", 5)},
      {"details with a control character", with("details", "a\x01")},
  };
  for (const auto& [name, body] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(reports_.submit(a_, body)).error.empty());
  }

  // Blank details are none; details at the limit are taken, trimmed, with their lines.
  EXPECT_TRUE(reports_.submit(a_, with("details", "   ")));
  EXPECT_TRUE(reports_.submit(c_, report("profile", a_)));
  auto kept = report("profile", c_);
  kept["details"] = "  " + std::string(998, 'd') + "\nx  ";
  EXPECT_TRUE(reports_.submit(b_, kept));
  const auto stored = reports_.list(false);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].details, std::nullopt);
  EXPECT_EQ(stored[2].details, std::string(998, 'd') + "\nx");
}

TEST_F(ReportsTest, NewReportsAreLimitedPerUserButDuplicatesAreStillAnswered) {
  std::vector<std::int64_t> targets;
  for (int i = 0; i < Reports::kLimit.count + 1; ++i) targets.push_back(world_.user("u" + std::to_string(i)));
  for (int i = 0; i < Reports::kLimit.count; ++i) EXPECT_TRUE(reports_.submit(a_, report("profile", targets[i])));
  const auto limited = refusal(reports_.submit(a_, report("profile", targets.back())));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_GT(limited.retry_after_ms.value_or(0), 0);
  EXPECT_EQ(answer(reports_.submit(a_, report("profile", targets[0]))).at("duplicate"), true);
  EXPECT_TRUE(reports_.submit(b_, report("profile", targets.back())));
  clock_.advance(Reports::kLimit.window_ms);
  EXPECT_TRUE(reports_.submit(a_, report("profile", targets.back())));
}

TEST_F(ReportsTest, ClosingMarksOneReportOnce) {
  EXPECT_TRUE(reports_.submit(a_, report("profile", b_)));
  EXPECT_TRUE(reports_.submit(a_, report("profile", c_)));
  const auto first = reports_.list(true).at(0).id;
  EXPECT_TRUE(reports_.close(first));
  EXPECT_FALSE(reports_.close(first));
  EXPECT_FALSE(reports_.close(999));
  EXPECT_EQ(reports_.list(true).size(), 1u);
  EXPECT_EQ(reports_.list(false).size(), 2u);
  EXPECT_TRUE(reports_.list(false).at(0).closed_at.has_value());
}

}  // namespace
}  // namespace kavro::chat
