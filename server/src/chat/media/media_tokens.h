#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kavro::chat {

// Short-lived media access tokens, for the query of /api/media/<id> (image and video elements
// cannot send the bearer header). A token names its user and expiry and is signed with a key of
// the server's configuration, so nothing is stored and a token opens only its own user's access.
class MediaTokens {
 public:
  static constexpr std::int64_t kLifetimeMs = 5 * 60 * 1000;

  MediaTokens(std::string key, base::Clock clock = base::system_clock_ms);

  struct Issued {
    std::string token;
    std::int64_t expires_at = 0;
  };
  Issued issue(std::int64_t user_id) const;
  // The user a token was issued to, or nothing when it is malformed, forged or expired.
  std::optional<std::int64_t> verify(std::string_view token) const;

 private:
  std::string sign(std::string_view claims) const;

  std::string key_;
  base::Clock clock_;
};

}  // namespace kavro::chat
