#include "service/payload.h"

#include <chrono>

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

// By the calendar's arithmetic rather than strftime and snprintf: every message sent and every
// one of a history page carries one.
std::string iso_time(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(ms)};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  std::string text = "0000-00-00T00:00:00.000Z";
  const auto put = [&text](std::size_t end, long long value, int digits) {
    for (int i = 1; i <= digits; ++i, value /= 10) text[end - i] = static_cast<char>('0' + value % 10);
  };
  put(4, static_cast<int>(date.year()), 4);
  put(7, static_cast<unsigned>(date.month()), 2);
  put(10, static_cast<unsigned>(date.day()), 2);
  put(13, time.hours().count(), 2);
  put(16, time.minutes().count(), 2);
  put(19, time.seconds().count(), 2);
  put(23, time.subseconds().count(), 3);
  return text;
}

json optional_time(const std::optional<std::int64_t>& ms) { return ms ? json(iso_time(*ms)) : json(nullptr); }

}  // namespace kavro::chat
