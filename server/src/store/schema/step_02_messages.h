#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kMessages = {
    2,
    // Every message of every conversation, so ids are unique and rise with time across them
    // (AUTOINCREMENT: an id is never reused, even after the newest message is deleted). A direct
    // message is keyed by its two parties, lower id first; group messages get their own key column.
    "CREATE TABLE messages ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  dm_low INTEGER REFERENCES users(id) ON DELETE CASCADE,"
    "  dm_high INTEGER REFERENCES users(id) ON DELETE CASCADE,"
    "  sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  content TEXT NOT NULL,"
    "  reply_to_id INTEGER,"
    "  created_at INTEGER NOT NULL,"
    "  edited_at INTEGER"
    ");"
    "CREATE INDEX messages_by_direct ON messages(dm_low, dm_high, id);"
    "CREATE INDEX messages_by_direct_high ON messages(dm_high, id);"
    "CREATE TABLE message_reactions ("
    "  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  reaction TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  PRIMARY KEY (message_id, user_id, reaction)"
    ");"
    // A direct conversation the user hid: shown again once a message newer than `hidden_up_to` arrives.
    "CREATE TABLE hidden_conversations ("
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  other_user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  hidden_up_to INTEGER NOT NULL,"
    "  PRIMARY KEY (user_id, other_user_id)"
    ");"};

}  // namespace kavro::store::schema
