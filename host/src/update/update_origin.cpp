#include "update/update_origin.h"

#include <algorithm>

namespace kavro {

std::vector<std::string> update_origin_prefixes(const ServiceHosts& services) {
  std::vector<std::string> prefixes;
  for (const auto* url : {&services.chat, &services.account}) {
    std::string origin = service_origin(*url);
    if (!origin.starts_with("https://")) continue;
    origin += '/';
    if (std::find(prefixes.begin(), prefixes.end(), origin) == prefixes.end()) prefixes.push_back(std::move(origin));
  }
  return prefixes;
}

bool update_url_allowed(std::string_view url, std::span<const std::string> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [url](const std::string& prefix) {
    return url.starts_with(prefix);
  });
}

}  // namespace kavro
