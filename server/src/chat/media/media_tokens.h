#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kavro::chat {

// Short-lived media access tokens, for the query of /api/media/<id> (image and video elements
// cannot send the bearer header). A token names its user and expiry, and a token for a link that
// leaves the app (a new window, a download, the system browser) also the one file it opens; it
// is signed with a key of the server's configuration, so nothing is stored and a token opens only
// its own user's access.
class MediaTokens {
 public:
  static constexpr std::int64_t kLifetimeMs = 5 * 60 * 1000;

  MediaTokens(std::string key, base::Clock clock = base::system_clock_ms);

  struct Issued {
    std::string token;
    std::int64_t expires_at = 0;
  };
  struct Grant {
    std::int64_t user_id = 0;
    std::optional<std::int64_t> media_id;  // set: this file only
  };
  // Every file the user may see, or only `media_id`.
  Issued issue(std::int64_t user_id, std::optional<std::int64_t> media_id = std::nullopt) const;
  // What a token grants, or nothing when it is malformed, forged or expired.
  std::optional<Grant> verify(std::string_view token) const;

 private:
  std::string sign(std::string_view claims) const;

  std::string key_;
  base::Clock clock_;
};

}  // namespace kavro::chat
