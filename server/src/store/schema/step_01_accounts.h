#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kAccounts = {
    1,
    // Accounts. A username is unique whatever its case; the display name stays NULL until chosen.
    "CREATE TABLE users ("
    "  id INTEGER PRIMARY KEY,"
    "  username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    "  display_name TEXT,"
    "  avatar_url TEXT,"
    "  banner_url TEXT,"
    "  about TEXT,"
    "  status TEXT NOT NULL DEFAULT 'online',"
    "  custom_status TEXT,"
    "  badges TEXT NOT NULL DEFAULT '[]',"
    "  role TEXT NOT NULL DEFAULT 'user',"
    "  created_at INTEGER NOT NULL,"
    "  banned INTEGER NOT NULL DEFAULT 0,"
    "  ban_reason TEXT,"
    "  password_hash TEXT"
    ");"
    // Bearer tokens of the chat service ('chat') and browser sessions of the account pages
    // ('browser'), by the SHA-256 of their token.
    "CREATE TABLE sessions ("
    "  id INTEGER PRIMARY KEY,"
    "  kind TEXT NOT NULL CHECK (kind IN ('chat', 'browser')),"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  token_hash TEXT NOT NULL UNIQUE,"
    "  device_id TEXT,"
    "  created_at INTEGER NOT NULL,"
    "  expires_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX sessions_by_user ON sessions(user_id);"
    // One-time sign-in codes, by the SHA-256 of the code.
    "CREATE TABLE auth_codes ("
    "  code_hash TEXT PRIMARY KEY,"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  client_id TEXT NOT NULL,"
    "  redirect_uri TEXT NOT NULL,"
    "  code_challenge TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  expires_at INTEGER NOT NULL"
    ");"
    // Bans made by another process (the admin command), for the running service to act on.
    "CREATE TABLE ban_events ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  reason TEXT,"
    "  created_at INTEGER NOT NULL"
    ");"};

}  // namespace kavro::store::schema
