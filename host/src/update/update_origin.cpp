#include "update/update_origin.h"

#include <algorithm>

namespace kavro {

std::vector<std::string> update_origin_prefixes(std::span<const std::string> service_origins) {
  std::vector<std::string> prefixes;
  for (const auto& origin : service_origins) {
    if (!origin.starts_with("https://")) continue;
    std::string prefix = origin + '/';
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(std::move(prefix));
  }
  return prefixes;
}

bool update_url_allowed(std::string_view url, std::span<const std::string> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [url](const std::string& prefix) {
    return url.starts_with(prefix);
  });
}

}  // namespace kavro
