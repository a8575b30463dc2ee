#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kPartialMessageIndexes = {
    17,
    // Each message is of one kind, so three of the four keys of each row are NULL, and every
    // query names the key of its kind. Without those NULL entries a send writes two index pages
    // instead of four, which was a quarter of what the store's one writer spent on it.
    "DROP INDEX messages_by_direct;"
    "CREATE INDEX messages_by_direct ON messages(dm_low, dm_high, id) WHERE dm_low IS NOT NULL;"
    "DROP INDEX messages_by_direct_partner;"
    "CREATE INDEX messages_by_direct_partner ON messages(dm_high, dm_low, id) WHERE dm_high IS NOT NULL;"
    "DROP INDEX messages_by_group;"
    "CREATE INDEX messages_by_group ON messages(group_id, id) WHERE group_id IS NOT NULL;"
    "DROP INDEX messages_by_channel;"
    "CREATE INDEX messages_by_channel ON messages(channel_id, id) WHERE channel_id IS NOT NULL;"};

}  // namespace kavro::store::schema
