#pragma once

// Shared by the media tests: a fresh database and media folder, users, and small files of each kind.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/worker_pool.h"
#include "service/outcome.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"
#include "support/thread_safe_scheduler.h"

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
  // What an upload comes to once its file is written (a worker writes it, the loop answers).
  template <class Uploader>
  chat::Outcome finish(Uploader& uploader, std::int64_t caller, nlohmann::json payload) {
    std::optional<chat::Outcome> outcome;
    uploader.upload(caller, std::move(payload), [&](chat::Outcome o) { outcome = std::move(o); });
    loop_.run_until([&] { return outcome.has_value(); });
    return std::move(*outcome);
  }

  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}).last_insert_id;
    });
  }
  std::filesystem::path folder() const { return db_.dir() / "media"; }

  TestDatabase db_;
  ManualClock clock_;
  // The workers post to the loop, so the loop goes last.
  ThreadSafeScheduler loop_;
  net::WorkerPool workers_{1};
  std::int64_t alice_ = add_user("alice");
  std::int64_t bob_ = add_user("bob");
  std::int64_t carol_ = add_user("carol");
};

}  // namespace kavro::testing
