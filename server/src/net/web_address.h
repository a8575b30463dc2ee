#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kavro::net {

// An absolute http or https address taken apart (RFC 3986, section 3); every part is a view of
// the text parsed. What each caller accepts beyond that (only https, which hosts, a query) is its
// own rule on top.
struct WebAddress {
  bool https = false;
  std::string_view origin;  // scheme "://" authority, as written
  bool has_user_info = false;
  std::string_view host;  // a name or an IPv4 address, or an IPv6 address without its brackets
  std::string_view port;  // digits, or empty
  std::string_view path;  // from the first '/' to the query or the fragment; may be empty
  bool has_query = false;
  bool has_fragment = false;
};

inline constexpr std::size_t kMaxWebAddressBytes = 2048;

// The parts of `text`, or nothing when it is no such address: the scheme http or https (of any
// case, RFC 3986 section 3.1), an authority with a host and a port of digits, at most `max_bytes`,
// and visible ASCII only, without the characters no address holds (RFC 3986, appendix A:
// " < > \ ^ ` { | }), which would end a quoted address or an attribute it is written into.
std::optional<WebAddress> parse_web_address(std::string_view text, std::size_t max_bytes = kMaxWebAddressBytes);

}  // namespace kavro::net
