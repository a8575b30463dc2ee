#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kCalls = {9,
                                     // A call-log message is a message of its chat with the call's outcome beside it;
                                     // the card the client draws reads these, not the text.
                                     "CREATE TABLE call_log_messages ("
                                     "  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
                                     "  status TEXT NOT NULL CHECK (status IN ('started', 'ended', 'missed')),"
                                     "  duration INTEGER NOT NULL DEFAULT 0"
                                     ");"
                                     // A server mute outlives the voice session it was given in, until it is lifted.
                                     "CREATE TABLE voice_server_mutes ("
                                     "  server_id INTEGER NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                                     "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                     "  created_at INTEGER NOT NULL,"
                                     "  PRIMARY KEY (server_id, user_id)"
                                     ");"};

}  // namespace kavro::store::schema
