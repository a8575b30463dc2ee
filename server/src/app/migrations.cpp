#include "app/migrations.h"

namespace kavro::app {
namespace {

// A released step is never edited; a change is a new step at the end.
constexpr store::Migration kMigrations[] = {
    {1,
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
     ");"},
    {2,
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
     ");"},
};

}  // namespace

std::span<const store::Migration> server_migrations() { return kMigrations; }

}  // namespace kavro::app
