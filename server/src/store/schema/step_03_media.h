#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kMedia = {
    3,
    // Uploaded files. The bytes live in the data directory's media folder under `stored_name`,
    // a name the service made; `mime_type` is what the bytes are, whatever the uploader claimed.
    "CREATE TABLE media ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  uploader_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  mime_type TEXT NOT NULL,"
    "  size_bytes INTEGER NOT NULL,"
    "  original_name TEXT NOT NULL,"
    "  stored_name TEXT NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX media_by_uploader ON media(uploader_id, id);"
    // A file is attached to at most one message; deleting the message frees it.
    "CREATE TABLE message_media ("
    "  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
    "  media_id INTEGER NOT NULL UNIQUE REFERENCES media(id) ON DELETE CASCADE,"
    "  position INTEGER NOT NULL,"
    "  PRIMARY KEY (message_id, position)"
    ");"
    // Pictures are public once they are someone's avatar or banner: the media check looks them up.
    "CREATE INDEX users_by_avatar ON users(avatar_url);"
    "CREATE INDEX users_by_banner ON users(banner_url);"};

}  // namespace kavro::store::schema
