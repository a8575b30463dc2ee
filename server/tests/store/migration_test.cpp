#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "store/sqlite_database.h"
#include "store/store_error.h"
#include "support/temp_dir.h"

namespace kavro::store {
namespace {

// Each step fails if it runs twice: plain CREATE TABLE, and a seed row under a unique name.
constexpr Migration kV1 = {1, "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"};
constexpr Migration kV2 = {2,
                           "CREATE TABLE servers (id INTEGER PRIMARY KEY, owner INTEGER REFERENCES users(id));"
                           "INSERT INTO users (name) VALUES ('system')"};
constexpr Migration kV3 = {3, "ALTER TABLE users ADD COLUMN display_name TEXT NOT NULL DEFAULT ''"};
constexpr Migration kBroken = {3,
                               "CREATE TABLE half_done (x);"
                               "INSERT INTO no_such_table VALUES (1)"};

constexpr Migration kUpToV2[] = {kV1, kV2};
constexpr Migration kUpToV3[] = {kV1, kV2, kV3};
constexpr Migration kBrokenV3[] = {kV1, kV2, kBroken};

class MigrationTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteDatabase> open(std::span<const Migration> steps) {
    return std::make_unique<SqliteDatabase>(SqliteOptions{.file = dir_.path() / "k.sqlite3", .readers = 1}, steps);
  }
  std::vector<std::int64_t> recorded_steps() {
    std::vector<std::int64_t> versions;
    open(kUpToV3)->read([&](Reader& r) {
      for (const Row& row : r.query("SELECT version FROM schema_migrations ORDER BY version")) {
        versions.push_back(row.int64(0));
      }
    });
    return versions;
  }
  StoreErrc open_error(std::span<const Migration> steps) {
    try {
      open(steps);
    } catch (const StoreError& e) {
      return e.code();
    }
    return StoreErrc{};
  }

  testing::TempDir dir_;
};

TEST_F(MigrationTest, FreshFileGetsEveryStepOnce) {
  for (int run = 0; run < 2; ++run) {
    auto db = open(kUpToV2);
    EXPECT_EQ(db->schema_version(), 2);
    EXPECT_EQ(db->read([](Reader& r) { return r.query("SELECT name FROM users").size(); }), 1u);
  }
  EXPECT_EQ(open_error(kUpToV2), StoreErrc{});
}

TEST_F(MigrationTest, UpgradeKeepsDataAndAppliesOnlyNewSteps) {
  open(kUpToV2)->write([](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"}); });

  auto db = open(kUpToV3);
  EXPECT_EQ(db->schema_version(), 3);
  const auto rows = db->read([](Reader& r) { return r.query("SELECT name, display_name FROM users ORDER BY id"); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text(0), "system");
  EXPECT_EQ(rows[1].text(0), "ann");
  EXPECT_EQ(rows[1].text(1), "");
  db.reset();
  EXPECT_EQ(recorded_steps(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(MigrationTest, NewerSchemaIsRefusedAndLeftAlone) {
  open(kUpToV3)->write([](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"}); });

  EXPECT_EQ(open_error(kUpToV2), StoreErrc::schema_too_new);
  EXPECT_EQ(open_error({}), StoreErrc::schema_too_new);

  auto db = open(kUpToV3);
  EXPECT_EQ(db->schema_version(), 3);
  EXPECT_EQ(db->read([](Reader& r) { return r.query("SELECT id FROM users").size(); }), 2u);
}

TEST_F(MigrationTest, FailedStepIsRolledBackAndEarlierStepsStay) {
  try {
    open(kBrokenV3);
    FAIL() << "the broken step was accepted";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.code(), StoreErrc::migration_failed);
    EXPECT_NE(std::string(e.what()).find("schema step 3"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }

  auto db = open(kUpToV2);
  EXPECT_EQ(db->schema_version(), 2);
  const auto half_done =
      db->read([](Reader& r) { return r.query("SELECT name FROM sqlite_schema WHERE name = 'half_done'").size(); });
  EXPECT_EQ(half_done, 0u);
}

TEST_F(MigrationTest, StepListMustRise) {
  constexpr Migration kZero[] = {{0, "SELECT 1"}};
  constexpr Migration kRepeated[] = {kV1, {1, "SELECT 1"}};
  constexpr Migration kFalling[] = {kV2, kV1};
  const std::vector<std::span<const Migration>> lists = {kZero, kRepeated, kFalling};
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(open_error(lists[i]), StoreErrc::misuse) << "case " << i;
  // Nothing was applied from a refused list.
  EXPECT_EQ(open(kUpToV3)->schema_version(), 3);
  EXPECT_EQ(recorded_steps(), (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kavro::store
