#include "chat/media/media_access.h"

#include "chat/conversations/conversation.h"

namespace kavro::chat {
namespace {

// Where a stored picture is public: each query takes the picture's path, twice.
constexpr store::Sql kPublicPictures[] = {
    "SELECT 1 FROM users WHERE avatar_url = ? OR banner_url = ?",
    "SELECT 1 FROM chat_groups WHERE icon_url = ? OR icon_url = ?",
    "SELECT 1 FROM servers WHERE icon_url = ? OR banner_url = ?",
    "SELECT 1 FROM bots WHERE avatar_url = ? OR avatar_url = ?",
    "SELECT 1 FROM webhooks WHERE avatar_url = ? OR avatar_url = ?",
    "SELECT 1 FROM message_authors WHERE avatar_url = ? OR avatar_url = ?",
};

}  // namespace

bool public_picture(store::Reader& r, std::int64_t media_id) {
  const auto path = media_path(media_id);
  for (const auto& query : kPublicPictures) {
    if (r.query_one(query, {path, path})) return true;
  }
  return false;
}

std::string media_path(std::int64_t media_id) { return "/api/media/" + std::to_string(media_id); }

bool own_image(store::Reader& r, std::int64_t user_id, std::int64_t media_id) {
  return r
      .query_one("SELECT 1 FROM media WHERE id = ? AND uploader_id = ? AND mime_type LIKE 'image/%'",
                 {media_id, user_id})
      .has_value();
}

bool can_read_media(store::Reader& r, std::int64_t user_id, std::int64_t media_id) {
  const auto media = r.query_one("SELECT uploader_id FROM media WHERE id = ?", {media_id});
  if (!media) return false;
  if (media->int64(0) == user_id) return true;
  const auto attached = r.query_one("SELECT message_id FROM message_media WHERE media_id = ?", {media_id});
  if (attached && can_read_message(r, user_id, attached->int64(0))) return true;
  return public_picture(r, media_id);
}

}  // namespace kavro::chat
