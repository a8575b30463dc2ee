#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kGroups = {
    5,
    // Groups: small conversations of their members; the creator alone manages one. The icon is the
    // path of a picture the creator uploaded. A group's messages live in `messages` under
    // `group_id`, and go with the group.
    "CREATE TABLE chat_groups ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  name TEXT NOT NULL,"
    "  icon_url TEXT,"
    "  creator_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  created_at INTEGER NOT NULL"
    ");"
    "CREATE TABLE group_members ("
    "  group_id INTEGER NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  joined_at INTEGER NOT NULL,"
    "  PRIMARY KEY (group_id, user_id)"
    ");"
    // Icons are public pictures: the media check looks them up.
    "CREATE INDEX chat_groups_by_icon ON chat_groups(icon_url);"
    "CREATE INDEX group_members_by_user ON group_members(user_id);"
    "ALTER TABLE messages ADD COLUMN group_id INTEGER REFERENCES chat_groups(id) ON DELETE CASCADE;"
    "CREATE INDEX messages_by_group ON messages(group_id, id);"};

}  // namespace kavro::store::schema
