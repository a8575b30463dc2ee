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

std::optional<std::string> load_embedded_asset(std::string_view key) {
  const auto assets = embedded_assets();
  const auto it = std::find_if(assets.begin(), assets.end(), [key](const EmbeddedAsset& a) { return a.key == key; });
  if (it == assets.end()) return std::nullopt;
  return decompress_asset(it->compressed);
}

std::string_view asset_content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wav", "audio/wav"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [ext, type] : types) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kavro
