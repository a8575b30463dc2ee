#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro {

// One file of the web client as the program carries it: its URL path and its brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table generated from the web build at build time (library kavro_host_assets).
AssetTable embedded_assets();

// The decompressed bytes of the asset at a URL path, or nothing when there is none.
std::optional<std::string> load_embedded_asset(AssetTable table, std::string_view key);

// Decompresses one stored file; nothing when the bytes are not valid brotli.
std::optional<std::string> decompress_asset(std::span<const unsigned char> compressed);

// The media type of an asset by the extension of its key.
std::string_view asset_content_type(std::string_view key);

}  // namespace kavro
