#pragma once

#include <cstdint>
#include <string>

#include "store/database.h"

namespace kavro::chat {

// The address a stored picture is kept under (avatar_url, banner_url, icon_url): "/api/media/<id>".
std::string media_path(std::int64_t media_id);

// Whether `user_id` uploaded `media_id` and it is a picture: what avatars, banners and icons may use.
bool own_image(store::Reader& reader, std::int64_t user_id, std::int64_t media_id);

// Whether `media_id` is shown to others already: someone's avatar or banner, a group's icon, a
// server's icon or banner, a bot's or a webhook's picture.
bool public_picture(store::Reader& reader, std::int64_t media_id);

// Whether `user_id` may load `media_id`: their own upload, an attachment of a message they may
// read, or a public picture (someone's avatar or banner, a group's icon, a server's icon or banner).
bool can_read_media(store::Reader& reader, std::int64_t user_id, std::int64_t media_id);

}  // namespace kavro::chat
