#include "chat/media/media_library.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <variant>
#include <vector>

#include "chat/media/media_type.h"
#include "realtime/base64.h"
#include "security/tokens.h"
#include "service/payload.h"
#include "service/rate_limit.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameBytes = 255;
// Enough of a file for its type.
constexpr std::size_t kTypeBytes = 4096;
constexpr const char* kUnsupportedType = "This file type is not supported (PNG, JPG, GIF, WEBP, MP4, WEBM).";
// Base64 text is decoded this much at a time (a multiple of 4), so its bytes are never held whole.
constexpr std::size_t kBase64Piece = 256 * 1024;

// The uploader's file name as a label only: no folders, no control characters, at most
// kMaxNameBytes of whole UTF-8 sequences (the JSON parser checked the encoding).
std::string display_name(const json& payload, const MediaType& type) {
  std::string name;
  if (const auto* given = string_field(payload, "originalName")) {
    std::string_view base(*given);
    if (const auto slash = base.find_last_of("/\\"); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    for (const char c : base) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != 0x7F) name.push_back(c);
    }
    if (name.size() > kMaxNameBytes) {
      std::size_t cut = kMaxNameBytes;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name.resize(cut);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  }
  return name.empty() ? "media." + std::string(type.extension) : name;
}

// The bytes of base64 text, by its length alone; nothing when no text of that length decodes.
// Padding may only end it.
std::optional<std::uint64_t> base64_size(std::string_view text) {
  const auto pad = text.find('=');
  if (pad != std::string_view::npos &&
      (pad + 2 < text.size() || text.find_first_not_of('=', pad) != std::string_view::npos))
    return std::nullopt;
  const auto digits = pad == std::string_view::npos ? text.size() : pad;
  if (digits % 4 == 1) return std::nullopt;
  return digits / 4 * 3 + (digits % 4 == 0 ? 0 : digits % 4 - 1);
}

// The next piece of base64 text, decoded; the text is consumed by as much.
std::optional<std::string> next_base64_piece(std::string_view& text) {
  const auto piece = text.substr(0, kBase64Piece);
  text.remove_prefix(piece.size());
  return realtime::base64_decode(piece);
}

// An upload's bytes as they came: raw from a binary attachment, or base64 text.
using UploadBytes = std::variant<std::vector<std::uint8_t>, std::string>;

class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& path)
      : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool write(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      const auto n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }
  // Flushed and renamed into place, so a file of that name is always whole, crash or not.
  bool keep_as(const std::filesystem::path& path) {
    if (fd_ < 0 || ::fdatasync(fd_) != 0) return false;
    ::close(std::exchange(fd_, -1));
    std::error_code ec;
    std::filesystem::rename(path_, path, ec);
    kept_ = !ec;
    return kept_;
  }

 private:
  std::filesystem::path path_;
  int fd_;
  bool kept_ = false;
};

// On a worker: the upload's bytes into `path`. False when they could not be written (or the
// base64 text turned out malformed past its first piece).
bool write_upload(const UploadBytes& bytes, const std::filesystem::path& path) {
  auto partial = path;
  partial += ".part";
  PartFile file(partial);
  if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&bytes)) {
    if (!file.write(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()))) return false;
  } else {
    std::string_view text = std::get<std::string>(bytes);
    while (!text.empty()) {
      const auto piece = next_base64_piece(text);
      if (!piece || !file.write(*piece)) return false;
    }
  }
  return file.keep_as(path);
}

}  // namespace

struct MediaLibrary::Pending {
  std::int64_t caller = 0;
  UploadBytes bytes;
  std::uint64_t size = 0;
  MediaType type;
  std::string name;
  std::string stored_name;
};

std::optional<StoredMedia> find_media(store::Reader& r, std::int64_t media_id) {
  const auto row = r.query_one(
      "SELECT id, uploader_id, mime_type, size_bytes, original_name, stored_name FROM media WHERE id = ?", {media_id});
  if (!row) return std::nullopt;
  return StoredMedia{row->int64(0), row->int64(1), row->text(2), row->int64(3), row->text(4), row->text(5)};
}

MediaLibrary::MediaLibrary(store::Database& db, std::filesystem::path folder, base::Scheduler& loop,
                           net::WorkerPool& workers, base::Clock clock, MediaLimits limits)
    : db_(db),
      folder_(std::move(folder)),
      loop_(loop),
      workers_(workers),
      clock_(clock),
      limits_(limits),
      upload_limiter_(limits.uploads, limits.window_ms, std::move(clock)) {
  std::filesystem::create_directories(folder_);
}

Failure MediaLibrary::too_large() const {
  return fail("The file is too large (at most " + std::to_string(limits_.max_bytes / 1'048'576) + " MB).");
}

void MediaLibrary::upload(std::int64_t caller, json payload, std::function<void(Outcome)> done) {
  const auto refuse = [&](Failure failure) { done(std::move(failure)); };
  if (!payload.is_object()) return refuse(fail("Invalid upload."));
  if (present(payload, "serverId") && !positive_id(payload, "serverId")) return refuse(fail("Invalid server."));

  // Bytes come as a binary attachment; base64 text is what older clients send. Either is taken
  // over from the message, not copied.
  auto pending = std::make_shared<Pending>();
  pending->caller = caller;
  std::string head;  // the first bytes, for the type
  if (const auto data = payload.find("data"); data != payload.end() && data->is_binary()) {
    auto& raw = static_cast<std::vector<std::uint8_t>&>(data->get_binary());
    pending->size = raw.size();
    head.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(raw.size(), kTypeBytes)));
    pending->bytes = std::move(raw);
  } else if (const auto text = payload.find("base64"); text != payload.end() && text->is_string()) {
    auto& encoded = text->get_ref<std::string&>();
    const auto size = base64_size(encoded);
    if (!size) return refuse(fail("The file could not be read."));
    pending->size = *size;
    if (pending->size > limits_.max_bytes) return refuse(too_large());
    std::string_view first = std::string_view(encoded).substr(0, kTypeBytes);
    auto decoded = realtime::base64_decode(first);
    if (!decoded) return refuse(fail("The file could not be read."));
    head = std::move(*decoded);
    pending->bytes = std::move(encoded);
  } else {
    return refuse(fail("No file was sent."));
  }
  if (pending->size == 0) return refuse(fail("The file is empty."));
  if (pending->size > limits_.max_bytes) return refuse(too_large());
  const auto type = detect_media_type(head);
  if (!type) return refuse(fail(kUnsupportedType));
  if (auto refusal = rate_limited(upload_limiter_, caller, "You're uploading too fast.")) return refuse(*refusal);
  if (auto refusal = reserve(caller, pending->size)) return refuse(*refusal);
  pending->type = *type;
  pending->name = display_name(payload, *type);
  pending->stored_name = security::random_code() + "." + std::string(type->extension);

  workers_.submit([self = shared_from_this(), pending, done = std::move(done)]() mutable {
    const bool written = write_upload(pending->bytes, self->folder_ / pending->stored_name);
    pending->bytes = {};  // the memory goes with the write, not with the answer
    self->loop_.post([self, pending, written, done = std::move(done)] {
      Outcome outcome = fail("The file could not be stored. Try again.");
      if (written) {
        outcome = self->record(*pending);
      } else {
        std::cerr << "kavro-server: [media] storing an upload failed\n";
      }
      self->release(self->reserved_, pending->caller, pending->size);
      done(std::move(outcome));
    });
  });
}

std::variant<std::shared_ptr<const void>, std::string> MediaLibrary::admit(std::int64_t caller,
                                                                           std::span<const std::uint8_t> head,
                                                                           std::uint64_t size) {
  const auto first = head.first(std::min(head.size(), kTypeBytes));
  if (!detect_media_type(std::string_view(reinterpret_cast<const char*>(first.data()), first.size()))) {
    return std::string(kUnsupportedType);
  }
  if (size > limits_.max_bytes) return too_large().error;
  {
    std::lock_guard lock(reserved_mutex_);
    const auto on_the_way = reserved_.contains(caller) ? reserved_.at(caller) : 0;
    auto& arriving = arriving_[caller];
    if (arriving + on_the_way + size > limits_.in_flight_bytes) {
      if (arriving == 0) arriving_.erase(caller);
      return std::string("Another upload of yours is still on its way. Try again once it is done.");
    }
    arriving += size;
  }
  return std::shared_ptr<const void>(static_cast<const void*>(this),
                                     [weak = weak_from_this(), caller, size](const void*) {
                                       if (const auto self = weak.lock()) self->release(self->arriving_, caller, size);
                                     });
}

std::uint64_t MediaLibrary::in_flight(std::int64_t caller) {
  std::lock_guard lock(reserved_mutex_);
  std::uint64_t held = 0;
  for (const auto* counts : {&arriving_, &reserved_}) {
    if (const auto found = counts->find(caller); found != counts->end()) held += found->second;
  }
  return held;
}

// The quota counts what is stored and what is on its way, so uploads at once cannot pass it together.
std::optional<Failure> MediaLibrary::reserve(std::int64_t caller, std::uint64_t size) {
  const auto stored = db_.read([&](store::Reader& r) {
    return r.query_one("SELECT COALESCE(SUM(size_bytes), 0) FROM media WHERE uploader_id = ?", {caller})->int64(0);
  });
  std::lock_guard lock(reserved_mutex_);
  auto& reserved = reserved_[caller];
  if (static_cast<std::uint64_t>(stored) + reserved + size > limits_.quota_bytes) {
    if (reserved == 0) reserved_.erase(caller);
    return fail("Your uploads have reached your storage limit (" + std::to_string(limits_.quota_bytes / 1'048'576) +
                " MB).");
  }
  reserved += size;
  return std::nullopt;
}

void MediaLibrary::release(Counts& counts, std::int64_t caller, std::uint64_t size) {
  std::lock_guard lock(reserved_mutex_);
  const auto found = counts.find(caller);
  if (found == counts.end()) return;
  found->second -= std::min(found->second, size);
  if (found->second == 0) counts.erase(found);
}

Outcome MediaLibrary::record(const Pending& pending) {
  const auto path = folder_ / pending.stored_name;
  const auto size = static_cast<std::int64_t>(pending.size);
  std::int64_t id = 0;
  try {
    id = db_.write([&](store::Transaction& tx) {
      return tx
          .exec(
              "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
              " VALUES (?, ?, ?, ?, ?, ?)",
              {pending.caller, pending.type.mime, size, pending.name, pending.stored_name, clock_()})
          .last_insert_id;
    });
  } catch (const std::exception& e) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::cerr << "kavro-server: [media] recording an upload failed: " << e.what() << "\n";
    return fail("The file could not be stored. Try again.");
  }
  return Reply{{{"mediaId", id},
                {"filename", pending.stored_name},
                {"originalName", pending.name},
                {"mimeType", pending.type.mime},
                {"sizeBytes", size}},
               {}};
}

}  // namespace kavro::chat
