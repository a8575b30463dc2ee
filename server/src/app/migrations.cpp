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
    {3,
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
     "CREATE INDEX users_by_banner ON users(banner_url);"},
    {4,
     // Friendships, one row per side: `nickname` is what `user_id` calls `friend_id`, seen by
     // `user_id` alone. Removing a friend deletes both rows.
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
     ");"},
    {5,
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
     "CREATE INDEX messages_by_group ON messages(group_id, id);"},
    {6,
     // Servers. The owner may do everything; everyone else gets the union of the masks of the
     // server's default role and of their own roles. A custom invite code is unique across the
     // service whatever its case; discovery lists only servers marked public.
     "CREATE TABLE servers ("
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
     "  name TEXT NOT NULL,"
     "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  icon_url TEXT,"
     "  banner_url TEXT,"
     "  vanity_code TEXT UNIQUE COLLATE NOCASE,"
     "  is_public INTEGER NOT NULL DEFAULT 0,"
     "  discovery_description TEXT NOT NULL DEFAULT '',"
     "  discovery_tags TEXT NOT NULL DEFAULT '[]',"
     "  created_at INTEGER NOT NULL"
     ");"
     "CREATE INDEX servers_public ON servers(is_public, id);"
     "CREATE TABLE server_members ("
     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
     "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  joined_at INTEGER NOT NULL,"
     "  PRIMARY KEY (server_id, user_id)"
     ");"
     "CREATE INDEX server_members_by_user ON server_members(user_id, server_id);"
     // A banned user cannot join again, by invite or from discovery.
     "CREATE TABLE server_bans ("
     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
     "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  reason TEXT,"
     "  banned_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
     "  created_at INTEGER NOT NULL,"
     "  PRIMARY KEY (server_id, user_id)"
     ");"
     // `permissions` is the role's mask as a 64-bit integer (-1 grants everything).
     "CREATE TABLE server_roles ("
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
     "  name TEXT NOT NULL,"
     "  color TEXT NOT NULL DEFAULT '#99aab5',"
     "  hoist INTEGER NOT NULL DEFAULT 0,"
     "  permissions INTEGER NOT NULL DEFAULT 0,"
     "  position INTEGER NOT NULL DEFAULT 0,"
     "  is_everyone INTEGER NOT NULL DEFAULT 0,"
     "  created_at INTEGER NOT NULL"
     ");"
     "CREATE INDEX server_roles_by_server ON server_roles(server_id, position);"
     "CREATE UNIQUE INDEX server_roles_one_everyone ON server_roles(server_id) WHERE is_everyone = 1;"
     // A member's roles go with the membership.
     "CREATE TABLE server_member_roles ("
     "  server_id INTEGER NOT NULL,"
     "  user_id INTEGER NOT NULL,"
     "  role_id INTEGER NOT NULL REFERENCES server_roles(id) ON DELETE CASCADE,"
     "  PRIMARY KEY (server_id, user_id, role_id),"
     "  FOREIGN KEY (server_id, user_id) REFERENCES server_members(server_id, user_id) ON DELETE CASCADE"
     ");"
     "CREATE INDEX server_member_roles_by_role ON server_member_roles(role_id);"
     "CREATE TABLE channel_categories ("
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
     "  name TEXT NOT NULL,"
     "  position INTEGER NOT NULL DEFAULT 0,"
     "  created_at INTEGER NOT NULL"
     ");"
     "CREATE INDEX channel_categories_by_server ON channel_categories(server_id, position);"
     // A channel of a deleted category stays, outside any category.
     "CREATE TABLE channels ("
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
     "  category_id INTEGER REFERENCES channel_categories(id) ON DELETE SET NULL,"
     "  type TEXT NOT NULL CHECK (type IN ('text', 'voice')),"
     "  name TEXT NOT NULL,"
     "  topic TEXT,"
     "  slowmode_seconds INTEGER NOT NULL DEFAULT 0,"
     "  nsfw INTEGER NOT NULL DEFAULT 0,"
     "  user_limit INTEGER NOT NULL DEFAULT 0,"
     "  position INTEGER NOT NULL DEFAULT 0,"
     "  created_at INTEGER NOT NULL"
     ");"
     "CREATE INDEX channels_by_server ON channels(server_id, position);"
     "CREATE INDEX channels_by_category ON channels(category_id);"
     // Generated invite codes; `max_uses` 0 means no limit, `expires_at` NULL never.
     "CREATE TABLE server_invites ("
     "  code TEXT PRIMARY KEY COLLATE NOCASE,"
     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
     "  creator_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
     "  max_uses INTEGER NOT NULL DEFAULT 0,"
     "  uses INTEGER NOT NULL DEFAULT 0,"
     "  expires_at INTEGER,"
     "  created_at INTEGER NOT NULL"
     ");"
     "CREATE INDEX server_invites_by_server ON server_invites(server_id, created_at);"},
    {7,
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
     ");"},
    {8,
     // Encrypted conversations. The service keeps public keys and ciphertext only. A device is
     // the chat socket's device id, scoped to its user; its identity key is never replaced in
     // place (a new key makes it a new device, whose conversations are revoked).
     "CREATE TABLE e2ee_devices ("
     "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  device_id TEXT NOT NULL,"
     "  identity_key BLOB NOT NULL,"
     "  platform TEXT NOT NULL,"
     "  device_name TEXT NOT NULL,"
     "  registered_at INTEGER NOT NULL,"
     "  PRIMARY KEY (user_id, device_id)"
     ");"
     // One conversation binds two devices: the one that invited and the one that accepted. The
     // keys are those the devices had then; times are seconds.
     "CREATE TABLE e2ee_conversations ("
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
     "  initiator_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  initiator_device_id TEXT NOT NULL,"
     "  initiator_identity_key BLOB NOT NULL,"
     "  initiator_ephemeral_key BLOB NOT NULL,"
     "  peer_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
     "  peer_device_id TEXT,"
     "  peer_identity_key BLOB,"
     "  peer_ephemeral_key BLOB,"
     "  status TEXT NOT NULL CHECK (status IN ('pending', 'active', 'rejected', 'revoked', 'delete_pending')),"
     "  delete_requested_by TEXT,"
     "  delete_requested_user INTEGER,"
     "  created_at INTEGER NOT NULL,"
     "  last_message_at INTEGER"
     ");"
     "CREATE INDEX e2ee_conversations_by_initiator ON e2ee_conversations(initiator_id, initiator_device_id);"
     "CREATE INDEX e2ee_conversations_by_peer ON e2ee_conversations(peer_id, peer_device_id);"
     // Ciphertext, kept until its conversation is deleted. A device sends each counter once.
     "CREATE TABLE e2ee_messages ("
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
     "  conversation_id INTEGER NOT NULL REFERENCES e2ee_conversations(id) ON DELETE CASCADE,"
     "  sender_device_id TEXT NOT NULL,"
     "  counter INTEGER NOT NULL,"
     "  ciphertext BLOB NOT NULL,"
     "  nonce BLOB NOT NULL,"
     "  sent_at INTEGER NOT NULL,"
     "  UNIQUE (conversation_id, sender_device_id, counter)"
     ");"
     "CREATE INDEX e2ee_messages_by_conversation ON e2ee_messages(conversation_id, id);"},
};

}  // namespace

std::span<const store::Migration> server_migrations() { return kMigrations; }

}  // namespace kavro::app
