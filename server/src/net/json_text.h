#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavro::net {

// Deeper nesting than any request of the service needs; it bounds the recursion of every
// later walk over a value that came from the network.
inline constexpr std::size_t kMaxJsonDepth = 32;

// Parses JSON text from the network: nothing when it is invalid or nested deeper than max_depth.
std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Serializes a value as nlohmann's dump() does, with invalid UTF-8 in its strings replaced
// instead of throwing; several times faster (every packet the service sends goes through it).
std::string dump_json(const nlohmann::json& value);
// The same, after what `out` holds already.
void append_json(std::string& out, const nlohmann::json& value);

}  // namespace kavro::net
