#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/sqlite_database.h"
#include "store/store_error.h"
#include "support/temp_dir.h"

namespace kavro::store {
namespace {

constexpr Migration kSchema[] = {
    {1,
     "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
     "CREATE TABLE messages (id INTEGER PRIMARY KEY, author INTEGER NOT NULL REFERENCES users(id), body TEXT);"
     "CREATE TABLE cells (id INTEGER PRIMARY KEY, x);"},
};

class DatabaseTest : public ::testing::Test {
 protected:
  SqliteOptions options() const { return {.file = database_file(dir_.path() / "data"), .readers = 2}; }
  std::int64_t count(Sql sql) {
    return db_->read([&](Reader& r) { return r.query_one(sql)->int64(0); });
  }

  testing::TempDir dir_;
  std::unique_ptr<SqliteDatabase> db_ = std::make_unique<SqliteDatabase>(options(), kSchema);
};

TEST_F(DatabaseTest, ValuesComeBackAsBoundTypeAndBytes) {
  const std::vector<Value> values = {
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(true),
      Value(-2.5),
      Value(""),
      Value("Robert'); DROP TABLE cells; --"),
      Value("a; DELETE FROM cells WHERE '1'='1"),
      Value("\"double\" 'single' ? ?1 :name"),
      Value(std::string("nul\0inside", 10)),
      Value("Grüße, 世界 👋"),
      Value(Blob{}),
      Value(Blob{0x00, 0xff, 0x00, 0x27, 0x3b}),
      Value(),
      Value(std::optional<std::string>()),
      Value(std::optional<std::int64_t>(7)),
  };
  db_->write([&](Transaction& tx) {
    for (const Value& value : values) tx.exec("INSERT INTO cells (x) VALUES (?)", {value});
  });

  const auto rows = db_->read([](Reader& r) { return r.query("SELECT x FROM cells ORDER BY id"); });
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[i].value(0), values[i]) << "case " << i;

  // The quoted strings found themselves as data, and nothing was dropped or deleted.
  for (std::size_t i = 5; i <= 9; ++i) {
    const auto found = db_->read([&](Reader& r) { return r.query("SELECT x FROM cells WHERE x = ?", {values[i]}); });
    ASSERT_EQ(found.size(), 1u) << "case " << i;
  }
}

TEST_F(DatabaseTest, RowReadersCheckTheColumnType) {
  const auto row = db_->read([](Reader& r) { return *r.query_one("SELECT 42, 1.5, 'text', x'00ff', NULL"); });
  EXPECT_EQ(row.int64(0), 42);
  EXPECT_EQ(row.real(0), 42.0);
  EXPECT_EQ(row.real(1), 1.5);
  EXPECT_EQ(row.text(2), "text");
  EXPECT_EQ(row.blob(3), (Blob{0x00, 0xff}));
  EXPECT_EQ(row.optional_int64(4), std::nullopt);
  EXPECT_EQ(row.optional_text(2), "text");

  const std::vector<std::pair<std::function<void()>, StoreErrc>> misreads = {
      {[&] { row.int64(2); }, StoreErrc::wrong_type}, {[&] { row.text(0); }, StoreErrc::wrong_type},
      {[&] { row.int64(1); }, StoreErrc::wrong_type}, {[&] { row.blob(2); }, StoreErrc::wrong_type},
      {[&] { row.int64(4); }, StoreErrc::wrong_type}, {[&] { row.is_null(5); }, StoreErrc::misuse},
  };
  for (std::size_t i = 0; i < misreads.size(); ++i) {
    try {
      misreads[i].first();
      ADD_FAILURE() << "case " << i << " read without error";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.code(), misreads[i].second) << "case " << i << ": " << e.what();
    }
  }
}

TEST_F(DatabaseTest, WriteReportsChangesAndInsertIdAndReturnsItsResult) {
  const auto first =
      db_->write([](Transaction& tx) { return tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"}); });
  EXPECT_EQ(first.changes, 1);
  const auto second = db_->write(
      [](Transaction& tx) { return tx.exec("INSERT INTO users (name) VALUES (?)", {"bob"}).last_insert_id; });
  EXPECT_GT(second, first.last_insert_id);

  const auto renamed = db_->write([](Transaction& tx) {
    const auto update = tx.exec("UPDATE users SET name = name || ?", {"!"});
    // A unit's queries see its own changes before the commit.
    EXPECT_EQ(tx.query("SELECT id FROM users WHERE name = ?", {"bob!"}).size(), 1u);
    return update.changes;
  });
  EXPECT_EQ(renamed, 2);
}

TEST_F(DatabaseTest, ThrowingWriteRollsBackEverything) {
  const std::vector<std::function<void(Transaction&)>> failing = {
      [](Transaction&) { throw std::runtime_error("the caller gave up"); },
      [](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"}); },  // duplicate of the first
  };
  for (const auto& fail : failing) {
    EXPECT_ANY_THROW(db_->write([&](Transaction& tx) {
      tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"});
      tx.exec("INSERT INTO messages (author, body) VALUES (?, ?)",
              {tx.query_one("SELECT id FROM users")->int64(0), "hi"});
      fail(tx);
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
  }
  // The caller sees its own exception, and the database takes the next write.
  EXPECT_THROW(db_->write([](Transaction&) { throw std::out_of_range("x"); }), std::out_of_range);
  db_->write([](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"}); });
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(DatabaseTest, ErrorsAreClassifiedAndNeverCarryBoundValues) {
  const std::string secret = "s3cret-value";
  db_->write([&](Transaction& tx) { tx.exec("INSERT INTO users (id, name) VALUES (1, ?)", {secret}); });

  const std::vector<std::pair<std::function<void()>, StoreErrc>> cases = {
      {[&] { db_->write([&](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {secret}); }); },
       StoreErrc::unique_violation},
      {[&] { db_->write([&](Transaction& tx) { tx.exec("INSERT INTO users (id, name) VALUES (1, ?)", {"x"}); }); },
       StoreErrc::unique_violation},
      {[&] {
         db_->write([&](Transaction& tx) {
           tx.exec("INSERT INTO messages (author, body) VALUES (?, ?)", {99, secret});
         });
       },
       StoreErrc::foreign_key_violation},
      {[&] { db_->write([&](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {nullptr}); }); },
       StoreErrc::constraint_violation},
      {[&] { db_->write([&](Transaction& tx) {
               tx.exec("INSERT INTO users (name) VALUES (?)", {secret, 1});
             }); },
       StoreErrc::misuse},
      {[&] { db_->write([&](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)"); }); },
       StoreErrc::misuse},
      {[&] { db_->write([&](Transaction& tx) { tx.exec("DELETE FROM users; DELETE FROM messages", {}); }); },
       StoreErrc::misuse},
      {[&] { db_->write([&](Transaction& tx) { tx.exec("INSERT INTO nowhere VALUES (?)", {secret}); }); },
       StoreErrc::failed},
      // Read units cannot change anything, even through a query.
      {[&] { db_->read([&](Reader& r) { r.query("INSERT INTO users (name) VALUES (?) RETURNING id", {"eve"}); }); },
       StoreErrc::failed},
      {[&] { db_->write([&](Transaction&) { db_->write([](Transaction&) {}); }); }, StoreErrc::misuse},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i].first();
      ADD_FAILURE() << "case " << i << " succeeded";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.code(), cases[i].second) << "case " << i << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << "case " << i << ": " << e.what();
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(DatabaseTest, DataSurvivesReopening) {
  db_->write([](Transaction& tx) { tx.exec("INSERT INTO users (name) VALUES (?)", {"ann"}); });
  db_.reset();
  db_ = std::make_unique<SqliteDatabase>(options(), kSchema);
  EXPECT_EQ(db_->read([](Reader& r) { return r.query_one("SELECT name FROM users")->text(0); }), "ann");
}

}  // namespace
}  // namespace kavro::store
