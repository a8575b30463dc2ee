#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "base/scheduler.h"
#include "net/worker_pool.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

struct MediaLimits {
  // The client's own limit (500 MiB), so whatever it lets through is stored.
  std::size_t max_bytes = 524'288'000;
  int uploads = 30;
  std::int64_t window_ms = 60'000;
  // What one user's uploads may hold together (a setting of the service).
  std::uint64_t quota_bytes = 2ULL * 1024 * 1024 * 1024;
  // What one user's uploads may hold in memory at once, arriving or on their way to the disk,
  // whichever of their sockets they come over: one file of the largest size.
  std::uint64_t in_flight_bytes = max_bytes;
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
// client gave), typed by their bytes. An upload is checked on the loop, written to the disk by
// a worker straight from the message that brought it (base64 text decoded piece by piece on
// the way), and recorded back on the loop.
class MediaLibrary : public std::enable_shared_from_this<MediaLibrary> {
 public:
  MediaLibrary(store::Database& db, std::filesystem::path folder, base::Scheduler& loop, net::WorkerPool& workers,
               base::Clock clock = base::system_clock_ms, MediaLimits limits = {});

  // "media:upload" {data (bytes) or base64, originalName, mimeType, serverId}: answers
  // {mediaId, filename, originalName, mimeType, sizeBytes}. The claimed type is not believed.
  // `done` runs on the loop, at once for a refusal.
  void upload(std::int64_t caller, nlohmann::json payload, std::function<void(Outcome)> done);

  // An upload's bytes while they arrive, judged by their first bytes and their size before the
  // rest is read: refused (the text says why) for a type the service does not store, a file
  // too large, or when the caller's uploads in flight would pass their share; else a hold that
  // counts them as in flight until it goes (upload() counts them on from there).
  std::variant<std::shared_ptr<const void>, std::string> admit(std::int64_t caller, std::span<const std::uint8_t> head,
                                                               std::uint64_t size);
  // What the caller's uploads hold in memory now.
  std::uint64_t in_flight(std::int64_t caller);

  std::filesystem::path path_of(const StoredMedia& media) const { return folder_ / media.stored_name; }
  const MediaLimits& limits() const { return limits_; }

 private:
  struct Pending;
  Failure too_large() const;
  std::optional<Failure> reserve(std::int64_t caller, std::uint64_t size);
  using Counts = std::map<std::int64_t, std::uint64_t>;
  // Gives back `size` of what `counts` holds for the caller.
  void release(Counts& counts, std::int64_t caller, std::uint64_t size);
  Outcome record(const Pending& pending);

  store::Database& db_;
  std::filesystem::path folder_;
  base::Scheduler& loop_;
  net::WorkerPool& workers_;
  base::Clock clock_;
  MediaLimits limits_;
  base::RateLimiter upload_limiter_;
  std::mutex reserved_mutex_;
  Counts reserved_;  // bytes of uploads on their way to the disk, by user
  Counts arriving_;  // bytes of uploads admitted while they arrive, by user
};

}  // namespace kavro::chat
