#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// Where installers may come from: each https service origin ("https://chat.example") followed
// by "/". A service reached over plain http gives none: code is never downloaded without TLS.
std::vector<std::string> update_origin_prefixes(std::span<const std::string> service_origins);

// Whether `url` begins, byte for byte, with one of the prefixes.
bool update_url_allowed(std::string_view url, std::span<const std::string> prefixes);

}  // namespace kavro
