#include "service/payload.h"

#include <cstdio>
#include <ctime>

namespace kavro::chat {

using nlohmann::json;

std::optional<std::int64_t> positive_id(const json& payload, const char* field) {
  const auto found = payload.find(field);
  if (found == payload.end()) return std::nullopt;
  return positive_id(*found);
}

std::optional<std::int64_t> positive_id(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number == 0 || number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() > 0) return value.get<std::int64_t>();
  return std::nullopt;
}

bool present(const json& payload, const char* field) {
  const auto found = payload.find(field);
  return found != payload.end() && !found->is_null();
}

const std::string* string_field(const json& payload, const char* field) {
  const auto found = payload.find(field);
  return found == payload.end() ? nullptr : found->get_ptr<const std::string*>();
}

std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text, length) + millis;
}

json optional_time(const std::optional<std::int64_t>& ms) { return ms ? json(iso_time(*ms)) : json(nullptr); }

}  // namespace kavro::chat
