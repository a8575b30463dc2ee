#pragma once

#include <cstdint>
#include <functional>

namespace kavro::chat {

// Whether a user has a chat socket open right now.
using OnlineCheck = std::function<bool(std::int64_t user_id)>;

}  // namespace kavro::chat
