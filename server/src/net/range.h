#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavro::net {

// One byte range of a representation, both ends included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct WholeBody {
  bool operator==(const WholeBody&) const = default;
};
struct RangeNotSatisfiable {
  bool operator==(const RangeNotSatisfiable&) const = default;
};

using RangeChoice = std::variant<WholeBody, ByteRange, RangeNotSatisfiable>;

// What a Range header asks of a body of `size` bytes (RFC 9110, 14.1.2 and 14.2). A missing,
// malformed or multi-range header, or another unit, gets the whole body (a server may ignore
// Range); a single range that starts past the end is not satisfiable (416).
RangeChoice choose_range(std::string_view header, std::uint64_t size);

// The Content-Range value of a 206 answer: "bytes FIRST-LAST/SIZE".
std::string content_range(const ByteRange& range, std::uint64_t size);

// `length` bytes of `file` from `offset`; nothing when the file cannot be read or is shorter.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uint64_t offset,
                                           std::uint64_t length);

}  // namespace kavro::net
