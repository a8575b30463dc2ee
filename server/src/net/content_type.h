#pragma once

#include <string_view>

namespace kavro::net {

// The media type served for a file name, by its extension.
std::string_view content_type_for(std::string_view file_name);

}  // namespace kavro::net
