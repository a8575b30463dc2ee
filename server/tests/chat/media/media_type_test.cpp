#include <string>

#include <gtest/gtest.h>

#include "chat/media/media_type.h"

namespace kavro::chat {
namespace {

using namespace std::string_literals;

TEST(MediaTypeTest, DecidesByTheBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;  // nullptr: refused
  };
  const Case cases[] = {
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"gif89a", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"gif87a", "GIF87a\x01\0\x01\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      // box size, "ftyp", major brand
      {"mp4 isom",
       "\0\0\0\x20"
       "ftypisom\0\0\x02\0"s,
       "video/mp4"},
      {"mp4 mp42",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0"s,
       "video/mp4"},
      // EBML magic, header size, DocType element 0x4282 of 4 bytes "webm"
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"empty", "", nullptr},
      {"html", "<!DOCTYPE html><script>alert(1)</script>", nullptr},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>", nullptr},
      {"pdf", "%PDF-1.7\n", nullptr},
      {"heic in an mp4 box",
       "\0\0\0\x18"
       "ftypheic\0\0\0\0"s,
       nullptr},
      {"avif in an mp4 box",
       "\0\0\0\x1C"
       "ftypavif\0\0\0\0"s,
       nullptr},
      {"matroska, not webm", "\x1A\x45\xDF\xA3\xA3\x42\x86\x81\x01\x42\x82\x88matroska"s, nullptr},
      {"riff but wave", "RIFF\x24\0\0\0WAVEfmt "s, nullptr},
      {"truncated png", "\x89PNG\r\n"s, nullptr},
      {"png bytes after html", "<html>\x89PNG\r\n\x1A\n"s, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto type = detect_media_type(c.bytes);
    if (!c.mime) {
      EXPECT_FALSE(type.has_value());
      continue;
    }
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(type->mime, c.mime);
    EXPECT_EQ(type->image, std::string(c.mime).starts_with("image/"));
  }
}

}  // namespace
}  // namespace kavro::chat
