#pragma once

#include <cstdint>
#include <string>

namespace kavro::net {

// The signed-in user behind a bearer token or a realtime connection.
struct Session {
  std::int64_t user_id = 0;
  std::string device_id;  // empty when the client named none
  // The SHA-256 of the token it was opened with, so that what holds it can be found and ended
  // when the session ends; empty where no token stands behind it.
  std::string token_hash;
};

}  // namespace kavro::net
