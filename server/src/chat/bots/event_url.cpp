#include "chat/bots/event_url.h"

#include <algorithm>
#include <cctype>

#include "net/outbound_http.h"

namespace kavro::chat {
namespace {

constexpr std::size_t kMaxUrlLength = 2048;
constexpr std::string_view kScheme = "https://";

bool is_ipv4_text(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> event_url_problem(std::string_view url, bool allow_loopback) {
  if (url.size() > kMaxUrlLength) return "The event URL is too long.";
  if (url.size() <= kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) {
    return "The event URL must be an https:// address.";
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "The event URL is not a valid address.";
  }
  auto rest = url.substr(kScheme.size());
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return "The event URL may not hold a user name or password.";
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return "The event URL is not a valid address.";
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return "The event URL is not a valid address.";
  auto name = lower(host);
  if (name.ends_with('.')) name.pop_back();
  const bool literal = is_ipv4_text(name) || name.find(':') != std::string::npos;
  const bool loopback =
      name == "localhost" || name.ends_with(".localhost") || (literal && net::is_loopback_address(name));
  if (loopback)
    return allow_loopback ? std::nullopt : std::optional<std::string>("The event URL must be a public address.");
  if (literal && !net::is_public_address(name)) return "The event URL must be a public address.";
  return std::nullopt;
}

}  // namespace kavro::chat
