#pragma once

// A database with a few users, friendships among them and a clock the test moves, for the group
// service tests.

#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/outcome.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"

namespace kavro::chat {

using testing::answer;
using testing::pushes;
using testing::refusal;
using testing::users_of;

class GroupFixture : public ::testing::Test {
 protected:
  std::int64_t add_user(const std::string& name, const char* status = "online") {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, status, created_at) VALUES (?, ?, 0)", {name, status})
          .last_insert_id;
    });
  }
  void befriend(std::int64_t a, std::int64_t b) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)", {a, b, b, a});
    });
  }
  std::int64_t add_media(std::int64_t uploader, const char* mime = "image/png") {
    return db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec(
              "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
              " VALUES (?, ?, 1, 'f', ?, 0)",
              {uploader, mime, "stored-" + std::to_string(++media_names_)})
          .last_insert_id;
    });
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  std::set<std::int64_t> online_;
  int media_names_ = 0;
  // alice creates the groups; bob, carol and dave are her friends, eve is nobody's.
  std::int64_t alice_ = add_user("alice");
  std::int64_t bob_ = add_user("bob");
  std::int64_t carol_ = add_user("carol", "invisible");
  std::int64_t dave_ = add_user("dave", "dnd");
  std::int64_t eve_ = add_user("eve");
  bool friends_ = [this] {
    for (const auto other : {bob_, carol_, dave_}) befriend(alice_, other);
    return true;
  }();
};

}  // namespace kavro::chat
