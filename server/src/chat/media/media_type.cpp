#include "chat/media/media_type.h"

#include <array>

#include "service/text_rules.h"

namespace kavro::chat {
namespace {

constexpr MediaType kPng{"image/png", "png", true};
constexpr MediaType kJpeg{"image/jpeg", "jpg", true};
constexpr MediaType kGif{"image/gif", "gif", true};
constexpr MediaType kWebp{"image/webp", "webp", true};
constexpr MediaType kMp4{"video/mp4", "mp4", false};
constexpr MediaType kWebm{"video/webm", "webm", false};

bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

// ISO base media files (ISO/IEC 14496-12) open with a box "ftyp" whose major brand names the
// format. HEIF and AVIF pictures use the same box, so only video brands pass.
bool is_mp4(std::string_view bytes) {
  static constexpr std::array<std::string_view, 13> kBrands = {"isom", "iso2", "iso4", "iso5", "iso6", "mp41", "mp42",
                                                               "avc1", "M4V ", "M4VP", "dash", "mmp4", "MSNV"};
  if (!at(bytes, 4, "ftyp") || bytes.size() < 12) return false;
  const auto brand = bytes.substr(8, 4);
  return is_one_of(brand, kBrands);
}

// WebM is Matroska with the EBML DocType "webm" (element 0x4282, one-byte size 4) in its header.
bool is_webm(std::string_view bytes) {
  if (!at(bytes, 0, "\x1A\x45\xDF\xA3")) return false;
  constexpr std::string_view kDocType = "\x42\x82\x84webm";
  return bytes.substr(0, 64).find(kDocType) != std::string_view::npos;
}

}  // namespace

std::optional<MediaType> detect_media_type(std::string_view bytes) {
  if (at(bytes, 0, "\x89PNG\r\n\x1A\n")) return kPng;
  if (at(bytes, 0, "\xFF\xD8\xFF")) return kJpeg;
  if (at(bytes, 0, "GIF87a") || at(bytes, 0, "GIF89a")) return kGif;
  if (at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP")) return kWebp;
  if (is_mp4(bytes)) return kMp4;
  if (is_webm(bytes)) return kWebm;
  return std::nullopt;
}

}  // namespace kavro::chat
