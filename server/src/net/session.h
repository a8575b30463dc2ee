#pragma once

#include <cstdint>
#include <string>

namespace kavro::net {

// The signed-in user behind a bearer token or a realtime connection.
struct Session {
  std::int64_t user_id = 0;
  std::string device_id;  // empty when the client named none
};

}  // namespace kavro::net
