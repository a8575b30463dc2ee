#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavro::chat {

// A positive integer field; nothing when missing, null, of another type or out of range.
std::optional<std::int64_t> positive_id(const nlohmann::json& payload, const char* field);

// The same for a value on its own (an id sent as the whole payload).
std::optional<std::int64_t> positive_id(const nlohmann::json& value);

// Whether `field` is there and not null.
bool present(const nlohmann::json& payload, const char* field);

// A string field; nullptr when missing or of another type.
const std::string* string_field(const nlohmann::json& payload, const char* field);

// The value, or null when it is unset.
template <class T>
nlohmann::json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Milliseconds since the epoch as the ISO 8601 UTC text the client reads ("2026-01-02T03:04:05.678Z").
std::string iso_time(std::int64_t ms);

// `iso_time` of a time that may be unset; null then.
nlohmann::json optional_time(const std::optional<std::int64_t>& ms);

}  // namespace kavro::chat
