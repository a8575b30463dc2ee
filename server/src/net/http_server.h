#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/websocket.h"

namespace kavro::net {

class EventLoop;

struct HttpLimits {
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  // How long a kept-alive connection may wait before its next request, and a client may take to
  // send a body or to read a part of our answer.
  std::chrono::milliseconds idle_timeout{30'000};
  std::size_t max_connections = 16'384;
  // A request head must be complete this long after its first byte; a new connection must send
  // its first head within it too.
  std::chrono::milliseconds head_timeout{5'000};
  // No address (an IPv6 /64) holds more connections than this.
  std::size_t max_connections_per_address = 4096;
};

// What a listener does with its requests.
struct HttpService {
  // Every request that is not a WebSocket upgrade taken by `upgrade`.
  std::function<void(HttpRequest, HttpResponder)> handle;
  // WebSocket upgrade requests; when empty they go to `handle` like any other.
  UpgradeHandler upgrade;
  // The body limit of a request by its target (path and query, as sent); when empty,
  // HttpLimits::max_body_bytes.
  std::function<std::size_t(std::string_view target)> body_limit;
  // Told of each request refused for its body size, by its target, so that what the request
  // belongs to can end too.
  std::function<void(std::string_view target)> body_refused;
};

// An HTTP/1.1 listener with keep-alive and WebSocket upgrades (Beast stays in its .cpp files).
// Each connection reads one request at a time, within the limits, and waits for its answer
// before reading the next. File bodies are read on the loop's workers in bounded chunks, each
// written before the next is read. When the listener or an address is full, connections that
// wait for a request make room, oldest first; otherwise a new connection is closed at once.
class HttpServer {
 public:
  HttpServer(EventLoop& loop, const std::string& host, std::uint16_t port, HttpService service, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (the chosen one when 0 was asked for).
  std::uint16_t port() const;
  // "http://host:port", with an IPv6 address in brackets.
  std::string base_url() const;
  // Stops accepting and closes every open connection, WebSockets included.
  void stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::net
