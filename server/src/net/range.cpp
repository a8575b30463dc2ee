#include "net/range.h"

#include <charconv>
#include <fstream>
#include <optional>

#include "base/ascii.h"
#include "net/http_types.h"

namespace kavro::net {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeChoice choose_range(std::string_view header, std::uint64_t size) {
  header = trim_optional_whitespace(header);
  constexpr std::string_view unit = "bytes=";
  if (!base::iequals(header.substr(0, unit.size()), unit)) return WholeBody{};
  const std::string_view ranges = trim_optional_whitespace(header.substr(unit.size()));
  if (ranges.find(',') != std::string_view::npos) return WholeBody{};
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return WholeBody{};
  const auto first_text = trim_optional_whitespace(ranges.substr(0, dash));
  const auto last_text = trim_optional_whitespace(ranges.substr(dash + 1));

  if (first_text.empty()) {
    // A suffix: the final N bytes.
    const auto suffix = parse_number(last_text);
    if (!suffix) return WholeBody{};
    if (*suffix == 0 || size == 0) return RangeNotSatisfiable{};
    const auto length = *suffix < size ? *suffix : size;
    return ByteRange{size - length, size - 1};
  }
  const auto first = parse_number(first_text);
  if (!first) return WholeBody{};
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = parse_number(last_text);
    if (!last || *last < *first) return WholeBody{};
  }
  if (*first >= size) return RangeNotSatisfiable{};
  return ByteRange{*first, last && *last < size ? *last : size - 1};
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uint64_t offset,
                                           std::uint64_t length) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
  return bytes;
}

}  // namespace kavro::net
