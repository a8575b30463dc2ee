#include "net/web_address.h"

#include "base/ascii.h"

namespace kavro::net {
namespace {

bool is_address_character(char c) {
  constexpr std::string_view kNever = "\"<>\\^`{|}";
  return base::is_visible_ascii(c) && kNever.find(c) == std::string_view::npos;
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!base::is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) return std::nullopt;
  for (const char c : text) {
    if (!is_address_character(c)) return std::nullopt;
  }
  WebAddress address;
  std::string_view rest;
  if (base::starts_with_nocase(text, "https://")) {
    address.https = true;
    rest = text.substr(8);
  } else if (base::starts_with_nocase(text, "http://")) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  address.origin = text.substr(0, text.size() - rest.size() + authority.size());
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    address.has_user_info = true;
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
  } else {
    address.host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(address.host.size());
  }
  if (address.host.empty()) return std::nullopt;
  if (!authority.empty()) {
    address.port = authority.substr(1);
    if (address.port.size() > 5 || !all_digits(address.port)) return std::nullopt;
  }
  if (authority_end == std::string_view::npos) return address;
  auto tail = rest.substr(authority_end);
  const auto fragment = tail.find('#');
  address.has_fragment = fragment != std::string_view::npos;
  tail = tail.substr(0, fragment);
  const auto query = tail.find('?');
  address.has_query = query != std::string_view::npos;
  address.path = tail.substr(0, query);
  return address;
}

}  // namespace kavro::net
