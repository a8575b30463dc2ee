#pragma once

#include "store/migration.h"

namespace kavro::store::schema {

inline constexpr Migration kOutsideAuthorPictures = {
    16,
    // Webhook posts once kept any address as their picture, which every member's client then
    // loaded from its host. A post now keeps only a picture the service serves; those stored before
    // show the webhook's own picture instead.
    "UPDATE message_authors SET avatar_url ="
    "  (SELECT w.avatar_url FROM webhooks w WHERE w.id = message_authors.webhook_id)"
    " WHERE webhook_id IS NOT NULL AND avatar_url IS NOT NULL"
    "  AND (avatar_url NOT GLOB '/api/media/[1-9]*' OR substr(avatar_url, 12) GLOB '*[^0-9]*')"};

}  // namespace kavro::store::schema
