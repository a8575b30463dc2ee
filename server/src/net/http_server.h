#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/http_types.h"

namespace boost::asio {
class io_context;
}

namespace kavro::net {

struct HttpLimits {
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  std::chrono::seconds idle_timeout{30};
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// An HTTP/1.1 listener with keep-alive. Each accepted connection reads requests within the
// limits and answers each with the handler's response.
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, const std::string& host, std::uint16_t port, HttpHandler handler,
             HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (the chosen one when 0 was asked for).
  std::uint16_t port() const;
  // Stops accepting; open connections end after their current exchange.
  void stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::net
