#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "net/http_types.h"

namespace kavro::net {

// Whether a comma-separated header value (Connection, Upgrade) lists the token, in any case.
bool header_has_token(std::string_view value, std::string_view token);

// A GET that asks to become a WebSocket (RFC 6455, section 4.1).
bool is_websocket_upgrade(const HttpRequest& request);

// The request line and headers of one request as the listener reads them (Beast's parser, the
// same limit), without a body; nothing when they are malformed, unfinished or too large.
std::optional<HttpRequest> parse_request_head(std::string_view bytes, std::size_t max_header_bytes);

}  // namespace kavro::net
