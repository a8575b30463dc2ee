#pragma once

#include <string>

namespace kavro {

// "404 Not Found": the code and its standard reason phrase, or "599 <unknown status code>".
std::string http_status_text(int code);

}  // namespace kavro
