#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kDirectPartners = {
    14,
    // A direct chat's messages by the higher party first, then the lower: the conversation list
    // walks a user's partners on either side of the pair by seeks, whatever the number of
    // messages. It takes over from the index on the higher party alone.
    "CREATE INDEX messages_by_direct_partner ON messages(dm_high, dm_low, id);"
    "DROP INDEX messages_by_direct_high;"};

}  // namespace kavro::store::schema
