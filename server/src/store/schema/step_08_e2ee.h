#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kE2ee = {
    8,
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
    "CREATE INDEX e2ee_messages_by_conversation ON e2ee_messages(conversation_id, id);"};

}  // namespace kavro::store::schema
