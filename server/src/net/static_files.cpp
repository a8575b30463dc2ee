#include "net/static_files.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "net/content_type.h"

namespace kavro::net {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Build tools put a content hash into every name under /assets/, so those never change.
bool is_hashed_asset(std::string_view path) { return path.starts_with("/assets/"); }

}  // namespace

std::optional<std::string> percent_decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

StaticFiles::StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::filesystem::path> StaticFiles::resolve(std::string_view request_path) const {
  auto decoded = percent_decode_path(request_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  if (*decoded == "/") *decoded = "/index.html";
  std::filesystem::path relative;
  std::string_view rest(*decoded);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) return std::nullopt;
    relative /= std::string(segment);
  }
  if (relative.empty()) return std::nullopt;
  return root_ / relative;
}

std::optional<HttpResponse> StaticFiles::serve(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  const auto file = resolve(request.path());
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();

  HttpResponse response;
  response.set_header("Content-Type", std::string(content_type_for(file->filename().string())));
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Cache-Control", is_hashed_asset(request.path()) ? "public, max-age=31536000, immutable" : "no-cache");
  response.body = std::move(bytes).str();
  return response;
}

}  // namespace kavro::net
