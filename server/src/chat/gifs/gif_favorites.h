#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Each user's favourite GIFs, kept by the id the client gave them: only the caller's own, newest
// first, an id at most once. The fields come from the network and are checked as such: texts of
// bounded length, addresses over http or https.
//   "gif:favorites:list" {}        {favorites: [{id, title, url, preview, pageUrl, width?, height?}]}
//   "gif:favorite:add"   the item  {success: true}; an id already kept stays as it was
//   "gif:favorite:remove" the id   {success: true}, also when it was not kept
class GifFavorites {
 public:
  static constexpr int kMaxPerUser = 500;

  explicit GifFavorites(store::Database& db, base::Clock clock = base::system_clock_ms);

  Outcome list(std::int64_t caller, const nlohmann::json& payload);
  Outcome add(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  base::Clock clock_;
};

// Answers the favourite requests on the chat namespace. `db` and `chat` outlive its handlers.
void bind_gif_favorites(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
