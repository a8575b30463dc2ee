#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kClientMessageIds = {
    15,
    // The id a client chose for a send, so that a send repeated after a lost acknowledgement finds
    // the message stored the first time. One id names one message of its sender; messages sent
    // without one (bots, webhooks, older clients) leave it empty.
    "ALTER TABLE messages ADD COLUMN client_message_id TEXT;"
    "CREATE UNIQUE INDEX messages_by_client_id ON messages(sender_id, client_message_id)"
    " WHERE client_message_id IS NOT NULL;"};

}  // namespace kavro::store::schema
