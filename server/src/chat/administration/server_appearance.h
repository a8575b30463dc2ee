#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// A server's icon and banner: pictures the caller uploaded, set by a member with the
// manage-server right and pushed to every member as "server:updated".
class ServerAppearance {
 public:
  explicit ServerAppearance(store::Database& db, base::Clock clock = base::system_clock_ms);

  // {serverId, mediaId} -> {iconUrl}
  Outcome set_icon(std::int64_t caller, const nlohmann::json& payload);
  // {serverId, mediaId} -> {bannerUrl}
  Outcome set_banner(std::int64_t caller, const nlohmann::json& payload);
  // {serverId}
  Outcome remove_banner(std::int64_t caller, const nlohmann::json& payload);

 private:
  enum class Picture { icon, banner };
  Outcome set_picture(std::int64_t caller, const nlohmann::json& payload, Picture picture, bool remove);

  store::Database& db_;
  UserLimiter change_limit_;
};

}  // namespace kavro::chat
