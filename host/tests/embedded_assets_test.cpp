#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/embedded_assets.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssets, HoldsEveryFileOfTheWebBuildByteForByte) {
  const fs::path root = KAVRO_WEB_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    on_disk.insert(key);
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto loaded = load_embedded_asset(embedded_assets(), key);
    ASSERT_TRUE(loaded) << key;
    EXPECT_EQ(*loaded, bytes.str()) << key;
  }
  std::set<std::string> embedded;
  for (const auto& asset : embedded_assets()) embedded.insert(std::string(asset.key));
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(on_disk.contains("/index.html"));
}

TEST(EmbeddedAssets, UnknownKeysAndBrokenBytesGiveNothing) {
  EXPECT_FALSE(load_embedded_asset(embedded_assets(), "/no-such-file.js"));
  EXPECT_FALSE(load_embedded_asset(embedded_assets(), "index.html"));
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(decompress_asset(garbage));
  const auto first = embedded_assets().front().compressed;
  EXPECT_FALSE(decompress_asset(first.first(first.size() / 2))) << "a truncated file must not pass as whole";
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/assets/rnnoise-x.wasm", "application/wasm"},
      {"/kavro-icon.png", "image/png"},
      {"/sounds/ring.wav", "audio/wav"},
      {"/no-extension", "application/octet-stream"},
      {"/archive.js.gz", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(asset_content_type(key), type) << key;
}

}  // namespace
}  // namespace kavro
