#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kProfile = {
    11,
    // Each user's favourite GIFs, by the id the picker gave them, newest first.
    "CREATE TABLE gif_favorites ("
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  gif_id TEXT NOT NULL,"
    "  title TEXT NOT NULL,"
    "  url TEXT NOT NULL,"
    "  preview TEXT NOT NULL,"
    "  page_url TEXT NOT NULL,"
    "  width INTEGER,"
    "  height INTEGER,"
    "  created_at INTEGER NOT NULL,"
    "  PRIMARY KEY (user_id, gif_id)"
    ");"
    // Reports for the operator, one per reporter and target. `snapshot` keeps what the target
    // said or was called when it was reported, since the target may change or go later.
    "CREATE TABLE reports ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  reporter_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  target_type TEXT NOT NULL CHECK (target_type IN"
    "    ('message_dm', 'message_group', 'message_channel', 'profile', 'server', 'group')),"
    "  target_id INTEGER NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  details TEXT,"
    "  snapshot TEXT NOT NULL DEFAULT '',"
    "  created_at INTEGER NOT NULL,"
    "  closed_at INTEGER,"
    "  UNIQUE (reporter_id, target_type, target_id)"
    ");"
    "CREATE INDEX reports_open ON reports(closed_at, id);"
    // A user's link to the music service: its tokens sealed under the server's key.
    "CREATE TABLE music_links ("
    "  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
    "  access_token BLOB NOT NULL,"
    "  refresh_token BLOB,"
    "  expires_at INTEGER NOT NULL,"
    "  created_at INTEGER NOT NULL"
    ");"};

}  // namespace kavro::store::schema
