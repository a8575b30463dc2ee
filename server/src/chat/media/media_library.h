#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "chat/common/outcome.h"
#include "store/database.h"

namespace kavro::chat {

struct MediaLimits {
  // The client's own limit (500 MiB), so whatever it lets through is stored.
  std::size_t max_bytes = 524'288'000;
  int uploads = 30;
  std::int64_t window_ms = 60'000;
};

// One stored file as its row has it.
struct StoredMedia {
  std::int64_t id = 0;
  std::int64_t uploader_id = 0;
  std::string mime_type;
  std::int64_t size_bytes = 0;
  std::string original_name;
  std::string stored_name;
};

std::optional<StoredMedia> find_media(store::Reader& reader, std::int64_t media_id);

// The uploaded files: rows in `media`, bytes in one folder under names made here (never one a
// client gave), typed by their bytes.
class MediaLibrary {
 public:
  MediaLibrary(store::Database& db, std::filesystem::path folder, base::Clock clock = base::system_clock_ms,
               MediaLimits limits = {});

  // "media:upload" {data (bytes) or base64, originalName, mimeType, serverId}: answers
  // {mediaId, filename, originalName, mimeType, sizeBytes}. The claimed type is not believed.
  Outcome upload(std::int64_t caller, const nlohmann::json& payload);

  std::filesystem::path path_of(const StoredMedia& media) const { return folder_ / media.stored_name; }
  const MediaLimits& limits() const { return limits_; }

 private:
  Outcome store(std::int64_t caller, std::string_view bytes, const nlohmann::json& payload);
  Failure too_large() const;

  store::Database& db_;
  std::filesystem::path folder_;
  base::Clock clock_;
  MediaLimits limits_;
  base::RateLimiter upload_limiter_;
};

}  // namespace kavro::chat
