#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kFriends = {4,
                                       // Friendships, one row per side: `nickname` is what `user_id` calls `friend_id`,
                                       // seen by `user_id` alone. Removing a friend deletes both rows.
                                       "CREATE TABLE friendships ("
                                       "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                       "  friend_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                       "  nickname TEXT,"
                                       "  created_at INTEGER NOT NULL,"
                                       "  PRIMARY KEY (user_id, friend_id),"
                                       "  CHECK (user_id <> friend_id)"
                                       ");"
                                       "CREATE INDEX friendships_by_friend ON friendships(friend_id);"
                                       // Pending requests only: accepting or declining one deletes it.
                                       "CREATE TABLE friend_requests ("
                                       "  sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                       "  recipient_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                       "  created_at INTEGER NOT NULL,"
                                       "  PRIMARY KEY (sender_id, recipient_id),"
                                       "  CHECK (sender_id <> recipient_id)"
                                       ");"
                                       "CREATE INDEX friend_requests_by_recipient ON friend_requests(recipient_id);"
                                       // Privacy settings; a user without a row has the defaults.
                                       "CREATE TABLE user_settings ("
                                       "  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                                       "  allow_dm_without_friend INTEGER NOT NULL DEFAULT 1"
                                       ");"};

}  // namespace kavro::store::schema
