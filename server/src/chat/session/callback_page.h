#pragma once

#include <optional>

#include "net/http_types.h"

namespace kavro::chat {

// The redirect target of the account service on the chat listener: /callback shows the one-time
// code (or that sign-in was denied) with a copy button; /callback.js and /callback.css serve it.
// Nothing for other paths.
std::optional<net::HttpResponse> serve_callback(const net::HttpRequest& request);

}  // namespace kavro::chat
