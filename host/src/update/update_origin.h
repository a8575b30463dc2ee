#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/content_policy.h"

namespace kavro {

// Where installers may come from: "https://", the host (and port, when the address names one)
// and "/" of the chat service, then of the account service. A service reached over plain http
// gives none: code is never downloaded without TLS.
std::vector<std::string> update_origin_prefixes(const ServiceHosts& services);

// Whether `url` begins, byte for byte, with one of the prefixes.
bool update_url_allowed(std::string_view url, std::span<const std::string> prefixes);

}  // namespace kavro
