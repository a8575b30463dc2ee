#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "net/http_types.h"
#include "net/router.h"
#include "store/database.h"

namespace kavro::chat {

// One stored piece of feedback as the operator reads it.
struct FeedbackEntry {
  std::int64_t id = 0;
  std::string username;  // empty once the account is gone
  std::string type;
  std::string message;
  std::optional<std::string> app_version;
  std::int64_t created_at = 0;
};

// Feedback from signed-in users for the operators: a kind, a text of 5 to 2,000 characters and the
// desktop program's version when there is one. A few per user an hour; past that, 429.
class Feedback {
 public:
  static constexpr std::size_t kMinUnits = 5;
  static constexpr std::size_t kMaxUnits = 2'000;
  static constexpr std::size_t kVersionMaxBytes = 64;
  static constexpr int kPerHour = 5;

  explicit Feedback(store::Database& db, base::Clock clock = base::system_clock_ms);

  net::HttpResponse submit(std::int64_t caller, const nlohmann::json& body);

 private:
  store::Database& db_;
  base::Clock clock_;
  base::RateLimiter limiter_;
};

// Newest first, at most `limit`.
std::vector<FeedbackEntry> recent_feedback(store::Reader& reader, std::int64_t limit);

// POST /api/feedback. `db` outlives the route.
void add_feedback_route(store::Database& db, net::Router& router);

}  // namespace kavro::chat
