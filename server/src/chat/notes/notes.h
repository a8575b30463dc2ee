#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "net/http_types.h"
#include "net/router.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// Personal notes over REST. Every request is scoped to the caller: a note of someone else is
// answered as missing, never read, changed or deleted, and a picture must be the caller's own
// uploaded image. An update changes the fields it sends and keeps the others. Writes are limited
// per user (429 with the wait).
class Notes {
 public:
  static constexpr std::size_t kTitleMaxUnits = 200;
  static constexpr std::size_t kContentMaxUnits = 100'000;
  static constexpr std::int64_t kMaxNotesPerUser = 1'000;
  // Creations, and the other writes (an autosave comes at most every 700 ms of a pause).
  static constexpr UserLimit kCreateLimit{20, 60'000};
  static constexpr UserLimit kChangeLimit{120, 60'000};

  explicit Notes(store::Database& db, base::Clock clock = base::system_clock_ms);

  net::HttpResponse list(std::int64_t caller);
  net::HttpResponse create(std::int64_t caller, const nlohmann::json& body);
  net::HttpResponse update(std::int64_t caller, std::int64_t note_id, const nlohmann::json& body);
  // {"imageMediaId": a media id, or null to remove the picture}
  net::HttpResponse set_image(std::int64_t caller, std::int64_t note_id, const nlohmann::json& body);
  net::HttpResponse remove(std::int64_t caller, std::int64_t note_id);

 private:
  store::Database& db_;
  base::Clock clock_;
  UserLimiter create_limit_;
  UserLimiter change_limit_;
};

// GET and POST /api/notes, PUT and DELETE /api/notes/:id, PUT /api/notes/:id/image. `db`
// outlives the routes.
void add_notes_routes(store::Database& db, net::Router& router);

}  // namespace kavro::chat
