#pragma once

#include <cstdint>

#include "store/database.h"

namespace kavro::chat {

// Whether `user_id` may read message `message_id` of any chat kind: a party of its direct
// conversation, a member of its group, or a member of its server allowed to see its channel.
// A missing message is unreadable.
bool can_read_message(store::Reader& reader, std::int64_t user_id, std::int64_t message_id);

}  // namespace kavro::chat
