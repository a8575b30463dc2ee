#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kavro::app {

// A port, count, id or duration given on the command line or in the configuration: decimal digits
// alone (no sign, blanks or fraction) for a number from `min` to `max`.
template <std::integral T>
std::optional<T> parse_whole_number(std::string_view text, std::type_identity_t<T> min, std::type_identity_t<T> max) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace kavro::app
