#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// Where installers may come from: each service origin ("https://chat.example",
// "http://127.0.0.1:8470") followed by "/", when it is https, or plain http on this machine
// (a loopback address or "localhost"), the same rule as for the page's session token. Code is
// never downloaded without TLS from elsewhere; the signature is checked whatever the origin.
std::vector<std::string> update_origin_prefixes(std::span<const std::string> service_origins);

// Whether `url` begins, byte for byte, with one of the prefixes.
bool update_url_allowed(std::string_view url, std::span<const std::string> prefixes);

// The rejection of an address that begins with none of the prefixes: it says where installers
// come from, and names the address.
std::string origin_refusal(std::string_view url, std::span<const std::string> prefixes);

}  // namespace kavro
