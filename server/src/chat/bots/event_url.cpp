#include "chat/bots/event_url.h"

#include <algorithm>

#include "base/ascii.h"
#include "net/outbound_http.h"
#include "net/web_address.h"

namespace kavro::chat {
namespace {

bool is_ipv4_text(std::string_view host) {
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return base::is_ascii_digit(c) || c == '.'; });
}

}  // namespace

std::optional<std::string> event_url_problem(std::string_view url, bool allow_loopback) {
  if (url.size() > net::kMaxWebAddressBytes) return "The event URL is too long.";
  const auto address = net::parse_web_address(url);
  if (address && !address->https) return "The event URL must be an https:// address.";
  if (!address) {
    return base::starts_with_nocase(url, "https://") ? "The event URL is not a valid address."
                                                     : "The event URL must be an https:// address.";
  }
  if (address->has_user_info) return "The event URL may not hold a user name or password.";
  auto name = base::ascii_lower(address->host);
  if (name.ends_with('.')) name.pop_back();
  if (name.empty()) return "The event URL is not a valid address.";
  const bool literal = is_ipv4_text(name) || name.find(':') != std::string::npos;
  const bool loopback =
      name == "localhost" || name.ends_with(".localhost") || (literal && net::is_loopback_address(name));
  if (loopback)
    return allow_loopback ? std::nullopt : std::optional<std::string>("The event URL must be a public address.");
  if (literal && !net::is_public_address(name)) return "The event URL must be a public address.";
  return std::nullopt;
}

}  // namespace kavro::chat
