#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kPermissions = {
    12,
    // A role's mask becomes its decimal text, of any width: bits no one defines yet are kept as
    // written, and "-1" holds every bit.
    "ALTER TABLE server_roles ADD COLUMN mask TEXT NOT NULL DEFAULT '0';"
    "UPDATE server_roles SET mask = CAST(permissions AS TEXT);"
    "ALTER TABLE server_roles DROP COLUMN permissions;"
    "ALTER TABLE server_roles RENAME COLUMN mask TO permissions;"
    // What a channel allows and denies one role or one member beyond what the server grants, as
    // mask texts; an override with neither is not kept. A role's overrides go with the role.
    "CREATE TABLE channel_overrides ("
    "  channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
    "  target_type TEXT NOT NULL CHECK (target_type IN ('role', 'member')),"
    "  target_id INTEGER NOT NULL,"
    "  allow TEXT NOT NULL DEFAULT '0',"
    "  deny TEXT NOT NULL DEFAULT '0',"
    "  PRIMARY KEY (channel_id, target_type, target_id)"
    ");"
    "CREATE INDEX channel_overrides_by_target ON channel_overrides(target_type, target_id);"
    "CREATE TRIGGER channel_overrides_of_deleted_role AFTER DELETE ON server_roles BEGIN"
    "  DELETE FROM channel_overrides WHERE target_type = 'role' AND target_id = OLD.id;"
    " END;"};

}  // namespace kavro::store::schema
