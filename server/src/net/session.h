#pragma once

#include <cstdint>
#include <string>

namespace kavro::net {

// The signed-in user behind a bearer token or a realtime connection, or the bot behind a bot
// gateway connection (`bot_id` set, no user: `user_id` is 0).
struct Session {
  std::int64_t user_id = 0;
  std::string device_id{};  // empty when the client named none
  // The SHA-256 of the token it was opened with, so that what holds it can be found and ended
  // when the session ends; empty where no token stands behind it.
  std::string token_hash{};
  std::int64_t bot_id = 0;

  bool is_bot() const { return bot_id != 0; }
};

}  // namespace kavro::net
