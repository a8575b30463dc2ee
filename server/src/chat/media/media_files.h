#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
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
//   "media:upload" (chat socket)  see MediaLibrary::upload; a large one is judged by MediaLibrary::admit
//                                 on its first bytes before the rest is read
//   GET /api/media/token          bearer; {token, expiresAt}
//   GET /api/media/:id/link       bearer; {token, expiresAt}: a token for that file only, for links
//                                 that leave the app; 404 for a file the caller may not see
//   GET /api/media/:id?token=     the bytes, to the users allowed to see them; Range requests
class MediaFiles {
 public:
  MediaFiles(store::Database& db, MediaConfig config, base::Scheduler& loop, net::WorkerPool& workers,
             base::Clock clock = base::system_clock_ms);

  void upload(std::int64_t caller, nlohmann::json payload, std::function<void(Outcome)> done) {
    library_->upload(caller, std::move(payload), std::move(done));
  }
  // A large upload's first bytes, before the rest is read (MediaLibrary::admit).
  realtime::Admission admit(std::int64_t caller, std::span<const std::uint8_t> head, std::uint64_t size);
  net::HttpResponse token(std::int64_t caller) const;
  net::HttpResponse link_token(std::int64_t caller, std::int64_t media_id);
  net::HttpResponse serve(const net::HttpRequest& request, std::int64_t media_id);

  // The largest binary socket message an upload takes: its bytes, with room to say that a file a
  // little too large is too large.
  static std::size_t max_upload_frame(const MediaLimits& limits);
  const MediaLimits& limits() const { return library_->limits(); }

 private:
  store::Database& db_;
  std::shared_ptr<MediaLibrary> library_;
  MediaTokens tokens_;
};

// Answers "media:upload" on the chat namespace and the media routes; uploads are written by
// `workers`. `db`, `chat`, `router` and `workers` outlive the handlers.
void bind_media(store::Database& db, realtime::Namespace& chat, net::Router& router, net::WorkerPool& workers,
                MediaConfig config, base::Clock clock = base::system_clock_ms);

}  // namespace kavro::chat
