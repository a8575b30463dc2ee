#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "chat/servers/invites.h"
#include "chat/servers/server_rows.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// The directory of public servers: searching it, joining from it, and each owner's listing.
class Discovery {
 public:
  Discovery(store::Database& db, OnlineCheck online, base::Clock clock = base::system_clock_ms,
            InviteLimits limits = {});

  Outcome search(std::int64_t caller, const nlohmann::json& payload);
  Outcome join(std::int64_t caller, const nlohmann::json& payload);
  Outcome settings(std::int64_t caller, const nlohmann::json& payload);
  Outcome update_settings(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  OnlineCheck online_;
  base::Clock clock_;
  base::RateLimiter joins_;
};

// Answers the discovery requests on the chat namespace. `db` and `chat` outlive its handlers.
std::shared_ptr<Discovery> bind_discovery(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
