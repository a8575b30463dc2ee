#pragma once

// Internal to the listener: only http_server.cpp and ws_session.cpp include this (it pulls in Beast).

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/connection_registry.h"
#include "net/websocket.h"

namespace kavro::net {

// The one report of a socket error: what comes of a peer going away or of our own closing
// (aborted operations, end of stream, time-outs, resets) is not worth a line.
void fail(const boost::beast::error_code& ec, const char* what);

// Completes the WebSocket handshake of an upgrade request on the stream and, when it succeeds,
// hands the connection to accept.on_open. The connection keeps its place `id` in the registry.
void accept_websocket(boost::beast::tcp_stream stream,
                      boost::beast::http::request<boost::beast::http::string_body> request, WebSocketAccept accept,
                      const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id);

}  // namespace kavro::net
