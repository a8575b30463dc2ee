#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kBots = {
    13,
    // Bots: accounts owned by users that post through the bot interface. Only the SHA-256 of a
    // bot's token is kept, with its first characters to show; the event signing secret must be
    // read back to sign, so it is kept sealed under a key of the server's configuration.
    "CREATE TABLE bots ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    "  avatar_url TEXT,"
    "  token_hash TEXT NOT NULL UNIQUE,"
    "  token_prefix TEXT NOT NULL,"
    "  event_url TEXT,"
    "  events_enabled INTEGER NOT NULL DEFAULT 0,"
    "  event_secret BLOB,"
    "  created_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX bots_by_owner ON bots(owner_id, id);"
    "CREATE INDEX bots_by_avatar ON bots(avatar_url);"
    "CREATE TABLE server_bots ("
    "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
    "  bot_id INTEGER NOT NULL REFERENCES bots(id) ON DELETE CASCADE,"
    "  added_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
    "  added_at INTEGER NOT NULL,"
    "  PRIMARY KEY (server_id, bot_id)"
    ");"
    "CREATE INDEX server_bots_by_bot ON server_bots(bot_id, server_id);"
    // A bot's slash commands, replaced as a whole; `options` is the JSON list as checked.
    "CREATE TABLE bot_commands ("
    "  bot_id INTEGER NOT NULL REFERENCES bots(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  description TEXT NOT NULL,"
    "  options TEXT NOT NULL DEFAULT '[]',"
    "  position INTEGER NOT NULL,"
    "  PRIMARY KEY (bot_id, name)"
    ");"
    // One run of a slash command, answerable once by the bot it was issued to, for a while.
    "CREATE TABLE bot_interactions ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  bot_id INTEGER NOT NULL REFERENCES bots(id) ON DELETE CASCADE,"
    "  channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
    "  user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
    "  command TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  answered_at INTEGER"
    ");"
    "CREATE INDEX bot_interactions_by_age ON bot_interactions(created_at);"
    // Channel webhooks; only the SHA-256 of the token in their address is kept.
    "CREATE TABLE webhooks ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
    "  channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  avatar_url TEXT,"
    "  token_hash TEXT NOT NULL UNIQUE,"
    "  created_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
    "  created_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX webhooks_by_server ON webhooks(server_id, id);"
    "CREATE INDEX webhooks_by_avatar ON webhooks(avatar_url);"
    // Who really wrote a channel message that a bot or a webhook posted, and how it is shown.
    // Such a message is stored under the server's owner, who lives as long as the channel does,
    // and is nobody's own message. A deleted bot or webhook leaves its messages as they were.
    "CREATE TABLE message_authors ("
    "  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
    "  bot_id INTEGER,"
    "  webhook_id INTEGER,"
    "  name TEXT NOT NULL,"
    "  avatar_url TEXT,"
    "  CHECK ((bot_id IS NULL) <> (webhook_id IS NULL))"
    ");"
    "CREATE INDEX message_authors_by_avatar ON message_authors(avatar_url);"};

}  // namespace kavro::store::schema
