#pragma once

#include <string_view>

namespace kavro {

// Whether version `a` is lower than `b`. Each dot-separated part counts as the number its first
// run of digits makes (0 when it has none), missing parts as 0: "1.54.0-beta" is 1.54.0.
bool version_lower(std::string_view a, std::string_view b);

}  // namespace kavro
