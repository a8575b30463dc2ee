#pragma once

// Internal to the listener: only http_server.cpp and ws_session.cpp include this (it pulls in Asio).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "net/connection_registry.h"
#include "net/deadline_wheel.h"
#include "net/websocket.h"

namespace kavro::net {

// The one report of a socket error: what comes of a peer going away or of our own closing
// (aborted operations, end of stream, time-outs, resets) is not worth a line.
void fail(const boost::system::error_code& ec, const char* what);

// What the WebSocket sessions of one loop share: the wheel of their deadlines, and the buffer
// every read of theirs goes through, so that an idle connection holds no buffer of its own.
struct WsLoopShare {
  explicit WsLoopShare(boost::asio::any_io_executor executor)
      : wheel(std::make_shared<DeadlineWheel>(std::move(executor))), scratch(64 * 1024) {}
  std::shared_ptr<DeadlineWheel> wheel;
  std::vector<std::uint8_t> scratch;
};

// Completes the opening handshake of an upgrade request with that key (checked already) and hands
// the connection to accept.on_open once the answer is written. `leftover` holds what the client
// sent after its request. The connection keeps its place `id` in the registry.
void accept_websocket(boost::asio::ip::tcp::socket socket, std::string leftover, std::string_view key,
                      WebSocketAccept accept, const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id,
                      const std::shared_ptr<WsLoopShare>& share);

}  // namespace kavro::net
