#include "chat/media/media_library.h"

#include <fstream>
#include <iostream>
#include <system_error>

#include "chat/common/payload.h"
#include "chat/common/rate_limit.h"
#include "chat/media/media_type.h"
#include "realtime/base64.h"
#include "security/tokens.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameBytes = 255;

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

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Written aside and renamed, so a file of that name is always complete.
  auto partial = path;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      throw std::runtime_error("could not write the file");
    }
  }
  std::filesystem::rename(partial, path);
}

}  // namespace

std::optional<StoredMedia> find_media(store::Reader& r, std::int64_t media_id) {
  const auto row = r.query_one(
      "SELECT id, uploader_id, mime_type, size_bytes, original_name, stored_name FROM media WHERE id = ?", {media_id});
  if (!row) return std::nullopt;
  return StoredMedia{row->int64(0), row->int64(1), row->text(2), row->int64(3), row->text(4), row->text(5)};
}

MediaLibrary::MediaLibrary(store::Database& db, std::filesystem::path folder, base::Clock clock, MediaLimits limits)
    : db_(db),
      folder_(std::move(folder)),
      clock_(clock),
      limits_(limits),
      upload_limiter_(limits.uploads, limits.window_ms, std::move(clock)) {
  std::filesystem::create_directories(folder_);
}

Outcome MediaLibrary::upload(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid upload.");
  if (present(payload, "serverId") && !positive_id(payload, "serverId")) return fail("Invalid server.");
  // Bytes come as a binary attachment; base64 text is what older clients send.
  if (const auto data = payload.find("data"); data != payload.end() && data->is_binary()) {
    const auto& bytes = data->get_binary();
    return store(caller, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), payload);
  }
  const auto* text = string_field(payload, "base64");
  if (!text) return fail("No file was sent.");
  if (text->size() / 4 * 3 > limits_.max_bytes + 2) return too_large();
  const auto bytes = realtime::base64_decode(*text);
  if (!bytes) return fail("The file could not be read.");
  return store(caller, *bytes, payload);
}

Failure MediaLibrary::too_large() const {
  return fail("The file is too large (at most " + std::to_string(limits_.max_bytes / 1'048'576) + " MB).");
}

Outcome MediaLibrary::store(std::int64_t caller, std::string_view bytes, const json& payload) {
  if (bytes.empty()) return fail("The file is empty.");
  if (bytes.size() > limits_.max_bytes) return too_large();
  const auto type = detect_media_type(bytes);
  if (!type) return fail("This file type is not supported (PNG, JPG, GIF, WEBP, MP4, WEBM).");
  if (auto refusal = rate_limited(upload_limiter_, caller, "You're uploading too fast.")) return std::move(*refusal);
  const auto name = display_name(payload, *type);
  const auto stored_name = security::random_code() + "." + std::string(type->extension);
  const auto path = folder_ / stored_name;
  try {
    write_file(path, bytes);
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [media] storing an upload failed: " << e.what() << "\n";
    return fail("The file could not be stored. Try again.");
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int64_t id = 0;
  try {
    id = db_.write([&](store::Transaction& tx) {
      return tx
          .exec(
              "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
              " VALUES (?, ?, ?, ?, ?, ?)",
              {caller, type->mime, size, name, stored_name, clock_()})
          .last_insert_id;
    });
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw;
  }
  return Reply{{{"mediaId", id},
                {"filename", stored_name},
                {"originalName", name},
                {"mimeType", type->mime},
                {"sizeBytes", size}},
               {}};
}

}  // namespace kavro::chat
