#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kavro {

// Joins lists of browser switches into one. Every --enable-features= and --disable-features=
// is folded into one switch each: Chromium keeps only the last of a repeated switch, so two
// separate --disable-features would silently drop the first list.
std::string merge_browser_arguments(std::initializer_list<std::string_view> lists);

}  // namespace kavro
