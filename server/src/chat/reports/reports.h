#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "net/router.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// A report as the operator reads it.
struct ReportRow {
  std::int64_t id = 0;
  std::int64_t reporter_id = 0;
  std::string reporter;
  std::string target_type;
  std::int64_t target_id = 0;
  std::string reason;
  std::optional<std::string> details;
  std::string snapshot;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> closed_at;
};

// Reports of messages, users, servers and groups for the operator:
//   POST /api/reports {target_type, target_id, reason, details?}  {success: true, duplicate}
// A user reports only what they can see: a direct message of their own conversation, a message of
// a group they are in or of a channel they may view, another user, a server they belong to or can
// find in discovery, a group they are in. A missing target and one out of sight are refused
// alike. One report per reporter and target: a second is answered as a duplicate and stores
// nothing. New reports are limited per user.
class Reports {
 public:
  static constexpr std::size_t kMaxDetailsUnits = 1000;
  static constexpr UserLimit kLimit{5, 10 * 60 * 1000};

  explicit Reports(store::Database& db, base::Clock clock = base::system_clock_ms);

  Outcome submit(std::int64_t caller, const nlohmann::json& body);

  // The operator's side, through `kavro-server admin`.
  std::vector<ReportRow> list(bool open_only);
  // False when there is no such report or it was closed already.
  bool close(std::int64_t report_id);

 private:
  store::Database& db_;
  base::Clock clock_;
  UserLimiter limiter_;
};

// Answers POST /api/reports on `router`. `db` outlives the route.
void add_report_routes(store::Database& db, net::Router& router);

}  // namespace kavro::chat
