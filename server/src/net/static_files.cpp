#include "net/static_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "net/content_type.h"
#include "net/index_page.h"
#include "net/range.h"

namespace kavro::net {
namespace {

// Build tools put a content hash into every name under /assets/, so those never change.
bool is_hashed_asset(std::string_view path) { return path.starts_with("/assets/"); }

}  // namespace

std::optional<std::string> percent_decode_path(std::string_view path) {
  auto decoded = percent_decode(path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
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
  const std::uint64_t file_size = std::filesystem::file_size(*file, ec);
  if (ec) return std::nullopt;

  // index.html changes on the way out, so it is read whole; other files are sent from the disk.
  std::optional<std::string> index;
  if (*file == root_ / "index.html") {
    index = read_file_bytes(*file, 0, file_size);
    if (!index) return std::nullopt;
    if (!index_head_.empty()) index = insert_into_head(*index, index_head_);
  }
  const std::uint64_t size = index ? index->size() : file_size;

  HttpResponse response;
  const auto choice = choose_range(request.header("Range"), size);
  if (std::holds_alternative<RangeNotSatisfiable>(choice)) {
    response = make_error(416, "Range not satisfiable");
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  const ByteRange range =
      std::holds_alternative<ByteRange>(choice) ? std::get<ByteRange>(choice) : ByteRange{0, size == 0 ? 0 : size - 1};
  const std::uint64_t length = size == 0 ? 0 : range.length();
  if (index) {
    response.body = index->substr(range.first, length);
  } else {
    response.file = FileBody{*file, range.first, length};
  }
  if (std::holds_alternative<ByteRange>(choice)) {
    response.status = 206;
    response.set_header("Content-Range", content_range(range, size));
  }
  response.set_header("Content-Type", std::string(content_type_for(file->filename().string())));
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Cache-Control",
                      is_hashed_asset(request.path()) ? "public, max-age=31536000, immutable" : "no-cache");
  if (index) {
    for (const auto& [name, value] : index_headers_) response.set_header(name, value);
  }
  return response;
}

}  // namespace kavro::net
