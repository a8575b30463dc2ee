#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace kavro::net {

// What an opening handshake (RFC 6455, 4.2.1) needs besides asking for the upgrade: version 13
// and a key of 16 bytes in base64. The answer that refuses it, or nothing when it is good.
std::optional<HttpResponse> websocket_handshake_refusal(const HttpRequest& request);

// The 101 answer that completes the handshake of that key (RFC 6455, 4.2.2), as bytes on the wire.
std::string websocket_accept_response(std::string_view key);

}  // namespace kavro::net
