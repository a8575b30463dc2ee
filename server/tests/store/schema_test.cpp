#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "security/digest.h"
#include "security/encoding.h"
#include "store/schema/schema.h"
#include "store/sqlite_database.h"
#include "support/temp_dir.h"

namespace kavro::store {
namespace {

// The SHA-256 of each released step's SQL. Databases out there have run these steps and will
// never run them again, so an edit would leave them apart from fresh ones: a change is a new step.
constexpr const char* kReleased[] = {
    "593ecab79a149cd18893fe5dc717f6d58787ff0a9eb146c48799ee7282fad2b9",
    "9d488a6454a73276b0aea800bcb19319c42fd675f1715f513670712481554a98",
    "849c2440a837561afe1c56df8fdaa95f2c6a69adee6f78b96174e62b52ba2094",
    "08cd224388b3da5240b2a4846f3e218b7a88b977678a100a1beff8434ec90455",
    "1d78685185dc6b22329f7245b2bd3a51d515a712411cf6647ebfe6394f2239a3",
    "63d51cbff40b03b5d9fbc6a7cc7a2e2bc10c3d550b6039ddf912aa32cd58e8a9",
    "b455ea211f68c42525004375dff81973a9b280bacb6d15c84233b58070d8f4c6",
    "1f1fd673834f1278ecb639598d66fdbac25027c1930358414d0079ef97cde6e7",
};

TEST(ServiceSchema, StepsAreNumberedOneByOneAndReleasedOnesStayAsTheyWere) {
  const auto steps = service_schema();
  ASSERT_GE(steps.size(), std::size(kReleased));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].version, static_cast<int>(i) + 1) << "a step number is missing or repeated";
  }
  for (std::size_t i = 0; i < std::size(kReleased); ++i) {
    const auto digest = security::sha256(steps[i].sql.text());
    EXPECT_EQ(security::to_hex(digest), kReleased[i]) << "step " << i + 1 << " was edited";
  }
}

TEST(ServiceSchema, AFreshDatabaseTakesEveryStep) {
  testing::TempDir dir;
  SqliteDatabase db(SqliteOptions{.file = database_file(dir.path()), .readers = 1}, service_schema());
  EXPECT_EQ(db.schema_version(), service_schema().back().version);
}

// Webhook posts stored while any address was kept as their picture: rows as they stood, written
// with SQLite itself (without the keys' checks, so the fixture stays a few lines).
TEST(ServiceSchema, WebhookPostsStoredWithOutsidePicturesShowTheWebhooksOwn) {
  testing::TempDir dir;
  const auto file = database_file(dir.path());
  const auto steps = service_schema();
  const auto before = std::find_if(steps.begin(), steps.end(), [](const Migration& m) { return m.version == 16; });
  ASSERT_NE(before, steps.end());
  { SqliteDatabase old(SqliteOptions{.file = file, .readers = 1}, std::span(steps.begin(), before)); }

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  const char* rows =
      "INSERT INTO webhooks (id, server_id, channel_id, name, avatar_url, token_hash, created_at)"
      " VALUES (1, 1, 1, 'Alerts', '/api/media/7', 'h1', 0), (2, 1, 1, 'Plain', NULL, 'h2', 0);"
      "INSERT INTO message_authors (message_id, bot_id, webhook_id, name, avatar_url) VALUES"
      " (1, NULL, 1, 'Alerts', 'https://tracker.example/pixel.png'),"
      " (2, NULL, 1, 'Alerts', '/api/media/9'),"
      " (3, NULL, 2, 'Plain', 'http://127.0.0.1:9/p.png'),"
      " (4, NULL, 1, 'Alerts', '/api/media/9?x=https://tracker.example'),"
      " (5, NULL, 1, 'Alerts', NULL),"
      " (6, 3, NULL, 'Bot', 'https://bots.example/face.png');";
  EXPECT_EQ(sqlite3_exec(raw, rows, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);

  SqliteDatabase db(SqliteOptions{.file = file, .readers = 1}, steps);
  std::vector<std::optional<std::string>> pictures;
  db.read([&](Reader& r) {
    for (const Row& row : r.query("SELECT avatar_url FROM message_authors ORDER BY message_id")) {
      pictures.push_back(row.optional_text(0));
    }
  });
  // Only webhook posts are touched.
  EXPECT_EQ(pictures,
            (std::vector<std::optional<std::string>>{"/api/media/7", "/api/media/9", std::nullopt, "/api/media/7",
                                                     std::nullopt, "https://bots.example/face.png"}));
}

// A database at the step before keeps every message, and each kind's history page still seeks
// in the index of its kind, now without the other kinds' rows.
TEST(ServiceSchema, MessageIndexesOfADatabaseBeforeHoldOnlyTheirKind) {
  testing::TempDir dir;
  const auto file = database_file(dir.path());
  const auto steps = service_schema();
  const auto before = std::find_if(steps.begin(), steps.end(), [](const Migration& m) { return m.version == 17; });
  ASSERT_NE(before, steps.end());
  { SqliteDatabase old(SqliteOptions{.file = file, .readers = 1}, std::span(steps.begin(), before)); }

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  const char* rows =
      "INSERT INTO messages (id, dm_low, dm_high, group_id, channel_id, sender_id, content, created_at) VALUES"
      " (1, 1, 2, NULL, NULL, 1, 'direct', 0), (2, NULL, NULL, 5, NULL, 1, 'group', 0),"
      " (3, NULL, NULL, NULL, 7, 1, 'channel', 0), (4, 1, 2, NULL, NULL, 2, 'direct again', 0);";
  EXPECT_EQ(sqlite3_exec(raw, rows, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);

  SqliteDatabase db(SqliteOptions{.file = file, .readers = 1}, steps);
  EXPECT_EQ(db.schema_version(), 17);
  db.read([&](Reader& r) {
    // Each kind's page, as the history reads it: what it finds and the index it seeks in.
    struct Case {
      Sql query;
      Sql plan;
      std::vector<Value> params;
      std::vector<std::int64_t> ids;
      std::string seek;
    };
    const Case cases[] = {
        {"SELECT id FROM messages WHERE dm_low = ? AND dm_high = ? AND id < ? ORDER BY id DESC",
         "EXPLAIN QUERY PLAN SELECT id FROM messages WHERE dm_low = ? AND dm_high = ? AND id < ? ORDER BY id DESC",
         {1, 2, 10},
         {4, 1},
         "AND id<?)"},
        {"SELECT id FROM messages WHERE group_id = ? AND id < ? ORDER BY id DESC",
         "EXPLAIN QUERY PLAN SELECT id FROM messages WHERE group_id = ? AND id < ? ORDER BY id DESC",
         {5, 10},
         {2},
         "messages_by_group (group_id=? AND id<?)"},
        {"SELECT id FROM messages WHERE channel_id = ? AND id < ? ORDER BY id DESC",
         "EXPLAIN QUERY PLAN SELECT id FROM messages WHERE channel_id = ? AND id < ? ORDER BY id DESC",
         {7, 10},
         {3},
         "messages_by_channel (channel_id=? AND id<?)"},
        {"SELECT dm_low FROM messages WHERE dm_high = ? ORDER BY dm_low",
         "EXPLAIN QUERY PLAN SELECT dm_low FROM messages WHERE dm_high = ? ORDER BY dm_low",
         {2},
         {1, 1},
         "messages_by_direct_partner (dm_high=?)"},
    };
    for (const auto& c : cases) {
      std::vector<std::int64_t> ids;
      for (const Row& row : r.query(c.query, c.params)) ids.push_back(row.int64(0));
      EXPECT_EQ(ids, c.ids) << c.query.text();
      std::string plan;
      for (const Row& row : r.query(c.plan, c.params)) plan += row.text(3) + ";";
      EXPECT_NE(plan.find("SEARCH messages USING COVERING INDEX"), std::string::npos) << plan;
      EXPECT_NE(plan.find(c.seek), std::string::npos) << plan;
    }
    // Only the rows of its kind are in each index.
    for (const std::string index :
         {"messages_by_direct", "messages_by_direct_partner", "messages_by_group", "messages_by_channel"}) {
      const auto sql = r.query_one("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {index});
      ASSERT_TRUE(sql) << index;
      EXPECT_NE(sql->text(0).find(" IS NOT NULL"), std::string::npos) << index;
    }
  });
}

}  // namespace
}  // namespace kavro::store
