#pragma once

#include <optional>
#include <string_view>

namespace kavro::chat {

// A type the service stores and serves: the MIME type it is served with and the extension of
// its stored name.
struct MediaType {
  std::string_view mime;
  std::string_view extension;
  bool image = false;
};

// What the file's first bytes say it is, among PNG, JPEG, GIF, WebP, MP4 and WebM; nothing for
// anything else (HTML, SVG, PDF, HEIC, Matroska, ...), whatever name or type came with it.
std::optional<MediaType> detect_media_type(std::string_view bytes);

}  // namespace kavro::chat
