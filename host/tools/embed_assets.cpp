// Writes a C++ source holding every file of a folder, brotli-compressed, keyed by its URL path.
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kavro-embed-assets WEB_BUILD_DIR OUTPUT.cpp\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated from the web build. Do not edit.\n#include \"app/embedded_assets.h\"\n\nnamespace kavro {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string packed = compress(read_file(files[i]));
    out << "const unsigned char asset_" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) out << "\n  ";
      out << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
    }
    out << "};\n";
  }
  out << "const EmbeddedAsset table[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string key = "/" + fs::relative(files[i], root).generic_string();
    out << "  {\"" << key << "\", {asset_" << i << ", sizeof asset_" << i << "}},\n";
  }
  out << "};\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() { return table; }\n\n}  // namespace kavro\n";

  std::ofstream(argv[2], std::ios::binary) << out.str();
  return 0;
}
