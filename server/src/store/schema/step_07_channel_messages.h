#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kChannelMessages = {
    7,
    // Channel messages live in `messages` under `channel_id` and go with their channel.
    "ALTER TABLE messages ADD COLUMN channel_id INTEGER REFERENCES channels(id) ON DELETE CASCADE;"
    "CREATE INDEX messages_by_channel ON messages(channel_id, id);"
    // When each member last posted in a channel: what its slow mode counts from. Kept apart from
    // the messages so that deleting one's message does not shorten the wait.
    "CREATE TABLE channel_slowmode ("
    "  channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  last_sent_at INTEGER NOT NULL,"
    "  PRIMARY KEY (channel_id, user_id)"
    ");"};

}  // namespace kavro::store::schema
