#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kNotesFeedbackAssistant = {
    10,
    // Personal notes: only their owner ever reads or changes them. The picture is one of the
    // owner's own uploads.
    "CREATE TABLE notes ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  title TEXT NOT NULL DEFAULT '',"
    "  content TEXT NOT NULL DEFAULT '',"
    "  image_media_id INTEGER REFERENCES media(id) ON DELETE SET NULL,"
    "  created_at INTEGER NOT NULL,"
    "  updated_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX notes_by_owner ON notes(owner_id, id);"
    // Feedback for the operators; it outlives the account that sent it.
    "CREATE TABLE feedback ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
    "  type TEXT NOT NULL CHECK (type IN ('bug', 'feature', 'general', 'praise')),"
    "  message TEXT NOT NULL,"
    "  app_version TEXT,"
    "  created_at INTEGER NOT NULL"
    ");"
    // The assistant's conversation with each user, oldest first: each question and its final answer.
    "CREATE TABLE assistant_messages ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  role TEXT NOT NULL CHECK (role IN ('user', 'assistant')),"
    "  content TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX assistant_messages_by_user ON assistant_messages(user_id, id);"};

}  // namespace kavro::store::schema
