#include "update/version_order.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kavro {
namespace {

// Parts past this many digits are not version numbers; they count as 0.
constexpr std::size_t kMaxDigits = 15;

std::vector<unsigned long long> parts(std::string_view version) {
  std::vector<unsigned long long> numbers;
  while (true) {
    const auto dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    const auto first =
        std::find_if(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const auto last =
        std::find_if(first, part.end(), [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); });
    unsigned long long value = 0;
    if (last - first <= static_cast<std::ptrdiff_t>(kMaxDigits)) {
      for (auto it = first; it != last; ++it) value = value * 10 + static_cast<unsigned>(*it - '0');
    }
    numbers.push_back(value);
    if (dot == std::string_view::npos) return numbers;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

bool version_lower(std::string_view a, std::string_view b) {
  const auto left = parts(a);
  const auto right = parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const auto x = i < left.size() ? left[i] : 0;
    const auto y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace kavro
