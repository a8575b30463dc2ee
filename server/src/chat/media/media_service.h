#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "chat/media/media_library.h"
#include "chat/media/media_tokens.h"
#include "net/http_types.h"
#include "net/router.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

struct MediaConfig {
  std::filesystem::path folder;  // the data directory's media folder
  std::string token_key;         // from the server's secret; at least 32 bytes
  MediaLimits limits;
};

// Uploads and downloads of stored files:
//   "media:upload" (chat socket)  see MediaLibrary::upload
//   GET /api/media/token          bearer; {token, expiresAt}
//   GET /api/media/:id?token=     the bytes, to the users allowed to see them; Range requests
class MediaService {
 public:
  MediaService(store::Database& db, MediaConfig config, base::Clock clock = base::system_clock_ms);

  Outcome upload(std::int64_t caller, const nlohmann::json& payload) { return library_.upload(caller, payload); }
  net::HttpResponse token(std::int64_t caller) const;
  net::HttpResponse serve(const net::HttpRequest& request, std::int64_t media_id);

  // The largest socket message an upload takes: its bytes as base64 text (the polling transport
  // and older clients), with room for the other fields.
  static std::size_t max_upload_message(const MediaLimits& limits);

 private:
  store::Database& db_;
  MediaLibrary library_;
  MediaTokens tokens_;
};

// Answers "media:upload" on the chat namespace and the media routes. `db`, `chat` and `router`
// outlive the handlers.
void bind_media(store::Database& db, realtime::Namespace& chat, net::Router& router, MediaConfig config,
                base::Clock clock = base::system_clock_ms);

}  // namespace kavro::chat
