#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "chat/servers/server_rows.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Attempts per user in each window. Looking codes up (previews, availability checks) and joining
// are limited apart, so that codes cannot be guessed by trying them.
struct InviteLimits {
  int lookups = 30;
  int joins = 10;
  std::int64_t window_ms = 60'000;
  int creates = 20;  // new invites of one user, in the same window
};

// 3 to 20 ASCII letters and digits: the form of every invite code, generated or custom.
bool invite_code_form(std::string_view code);

// Invites and custom invite codes, and joining by either. Generated codes are random (12
// characters from a CSPRNG); codes match whatever their case, so a custom code never shares
// its letters with another code.
class Invites {
 public:
  Invites(store::Database& db, OnlineCheck online, base::Clock clock = base::system_clock_ms, InviteLimits limits = {});

  Outcome preview(std::int64_t caller, const nlohmann::json& payload);
  Outcome latest(std::int64_t caller, const nlohmann::json& payload);
  Outcome create(std::int64_t caller, const nlohmann::json& payload);
  Outcome check(std::int64_t caller, const nlohmann::json& payload);
  Outcome set_vanity(std::int64_t caller, const nlohmann::json& payload);
  Outcome clear_vanity(std::int64_t caller, const nlohmann::json& payload);
  // The payload is the bare code (or {code}).
  Outcome join(std::int64_t caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  OnlineCheck online_;
  base::Clock clock_;
  base::RateLimiter lookups_;
  base::RateLimiter joins_;
  base::RateLimiter creates_;
};

// Answers the invite requests and "server:join" on the chat namespace. `db` and `chat` outlive
// its handlers.
std::shared_ptr<Invites> bind_invites(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
