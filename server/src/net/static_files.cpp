#include "net/static_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/ascii.h"
#include "net/content_type.h"
#include "net/index_page.h"
#include "net/range.h"

namespace kavro::net {
namespace {

// Build tools put a content hash into every name under /assets/, so those never change.
bool is_hashed_asset(std::string_view path) { return path.starts_with("/assets/"); }

// "q=0", "q=0.0" and the like: the coding is refused.
bool is_zero_weight(std::string_view parameters) {
  const auto q = parameters.find("q=");
  if (q == std::string_view::npos) return false;
  const auto value = trim_optional_whitespace(parameters.substr(q + 2));
  return !value.empty() && value.front() == '0' && value.find_first_not_of("0.") == std::string_view::npos;
}

// The forms a file may go out in besides itself, best first.
struct Coding {
  std::string_view name;
  std::string_view suffix;
};
constexpr Coding kCodings[] = {{"br", ".br"}, {"gzip", ".gz"}};

}  // namespace

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  bool by_star = false;
  while (!accept_encoding.empty()) {
    const auto item = take_item(accept_encoding, ',');
    const auto semicolon = item.find(';');
    const auto name = trim_optional_whitespace(item.substr(0, semicolon));
    const auto parameters = semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
    if (base::iequals(name, coding)) return !is_zero_weight(parameters);
    if (name == "*") by_star = !is_zero_weight(parameters);
  }
  return by_star;
}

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
    const auto segment = take_item(rest, '/');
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

  // A compressed form of a file as it lies on the disk, unless only a part of it is asked for.
  std::filesystem::path sent = *file;
  std::uint64_t sent_size = size;
  std::string_view encoding;
  bool has_codings = false;
  if (!index) {
    for (const auto& coding : kCodings) {
      auto packed = *file;
      packed += coding.suffix;
      const auto packed_size =
          std::filesystem::is_regular_file(packed, ec) ? std::filesystem::file_size(packed, ec) : 0;
      if (ec || packed_size == 0) continue;
      has_codings = true;
      if (encoding.empty() && request.header("Range").empty() &&
          accepts_encoding(request.header("Accept-Encoding"), coding.name)) {
        encoding = coding.name;
        sent = std::move(packed);
        sent_size = packed_size;
      }
    }
  }

  HttpResponse response;
  const auto choice = encoding.empty() ? choose_range(request.header("Range"), size) : RangeChoice{WholeBody{}};
  if (std::holds_alternative<RangeNotSatisfiable>(choice)) {
    response = make_error(416, "Range not satisfiable");
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  const ByteRange range = std::holds_alternative<ByteRange>(choice) ? std::get<ByteRange>(choice)
                                                                    : ByteRange{0, sent_size == 0 ? 0 : sent_size - 1};
  const std::uint64_t length = sent_size == 0 ? 0 : range.length();
  if (index) {
    response.body = index->substr(range.first, length);
  } else {
    response.file = FileBody{sent, range.first, length};
  }
  if (!encoding.empty()) response.set_header("Content-Encoding", std::string(encoding));
  if (has_codings) response.set_header("Vary", "Accept-Encoding");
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
