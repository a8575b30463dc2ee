#include "app/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace kavro {

std::optional<std::string> decompress_asset(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t in_left = compressed.size();
  const std::uint8_t* in = compressed.data();
  for (;;) {
    std::size_t out_left = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto result = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - out_left);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends too soon
  }
}

std::optional<std::string> load_embedded_asset(AssetTable table, std::string_view key) {
  const auto it = std::find_if(table.begin(), table.end(), [key](const EmbeddedAsset& a) { return a.key == key; });
  if (it == table.end()) return std::nullopt;
  return decompress_asset(it->compressed);
}

// Text types name their charset: the page's own charset element may sit beyond the first
// kilobyte once the security policy is inserted before it.
std::string_view asset_content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".webm", "video/webm"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  }};
  for (const auto& [ext, type] : types) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kavro
