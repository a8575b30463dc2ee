#include "app/browser_arguments.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace kavro {
namespace {

constexpr std::string_view kEnable = "--enable-features=";
constexpr std::string_view kDisable = "--disable-features=";

void add_features(std::vector<std::string>& into, std::string_view list) {
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string feature(list.substr(from, comma - from));
    if (!feature.empty() && std::find(into.begin(), into.end(), feature) == into.end()) into.push_back(feature);
    from = comma + 1;
  }
}

std::string joined(std::string_view prefix, const std::vector<std::string>& features) {
  std::string out(prefix);
  for (std::size_t i = 0; i < features.size(); ++i) out += (i ? "," : "") + features[i];
  return out;
}

}  // namespace

std::string merge_browser_arguments(std::initializer_list<std::string_view> lists) {
  std::vector<std::string> others;
  std::vector<std::string> enabled;
  std::vector<std::string> disabled;
  for (const std::string_view list : lists) {
    std::istringstream words{std::string(list)};
    for (std::string word; words >> word;) {
      if (word.starts_with(kEnable)) {
        add_features(enabled, std::string_view(word).substr(kEnable.size()));
      } else if (word.starts_with(kDisable)) {
        add_features(disabled, std::string_view(word).substr(kDisable.size()));
      } else if (std::find(others.begin(), others.end(), word) == others.end()) {
        others.push_back(word);
      }
    }
  }
  if (!enabled.empty()) others.push_back(joined(kEnable, enabled));
  if (!disabled.empty()) others.push_back(joined(kDisable, disabled));
  std::string out;
  for (std::size_t i = 0; i < others.size(); ++i) out += (i ? " " : "") + others[i];
  return out;
}

}  // namespace kavro
