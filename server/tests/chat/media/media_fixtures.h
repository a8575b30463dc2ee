#pragma once

// Shared by the media tests: a fresh database and media folder, users, and small files of each kind.

#include <cstdint>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/common/outcome.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"

namespace kavro::testing {

using namespace std::string_literals;

// Enough of each format for its signature; the service does not decode pictures.
inline std::string png_bytes(std::string tail = "pixels") { return "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s + tail; }
inline std::string mp4_bytes() {
  return "\0\0\0\x18"
         "ftypmp42\0\0\0\0moov"s;
}

inline nlohmann::json binary(const std::string& bytes) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

class MediaFixture : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}).last_insert_id;
    });
  }
  std::filesystem::path folder() const { return db_.dir() / "media"; }

  TestDatabase db_;
  ManualClock clock_;
  std::int64_t alice_ = add_user("alice");
  std::int64_t bob_ = add_user("bob");
  std::int64_t carol_ = add_user("carol");
};

}  // namespace kavro::testing
