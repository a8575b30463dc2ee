#pragma once

// Internal to the listener: only http_server.cpp and ws_session.cpp include this (it pulls in Asio).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/scheduler.h"
#include "net/connection_registry.h"
#include "net/websocket.h"

namespace kavro::net {

// The one report of a socket error: what comes of a peer going away or of our own closing
// (aborted operations, end of stream, time-outs, resets) is not worth a line.
void fail(const boost::system::error_code& ec, const char* what);

// What the WebSocket sessions of one I/O loop share: the wheel of their deadlines, the buffer
// every read of theirs goes through (so that an idle connection holds none of its own), and the
// queue that carries the service loop's sends over, one hand-over for all that came meanwhile.
// What its queues still hold when the loops have ended goes with its I/O loop.
struct WsLoopShare;
// The sessions' handlers run on `service`, the same loop for every session of the share.
std::shared_ptr<WsLoopShare> make_ws_loop_share(boost::asio::any_io_executor io_loop, base::Scheduler& service);
// Stops its deadlines (the listener is stopping).
void stop_ws_loop_share(const std::shared_ptr<WsLoopShare>& share);

// Completes the opening handshake of an upgrade request with that key (checked already) on the
// share's I/O loop, and hands the connection to accept.on_open, on the share's service loop, once
// the answer is written. `leftover` holds what the client sent after its request. From then on
// the connection's calls and handlers are on that loop, its I/O on the share's I/O loop. It keeps its
// place `id` in the registry.
void accept_websocket(boost::asio::ip::tcp::socket socket, std::string leftover, std::string_view key,
                      WebSocketAccept accept, const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id,
                      const std::shared_ptr<WsLoopShare>& share);

}  // namespace kavro::net
