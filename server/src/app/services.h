#pragma once

#include <memory>
#include <string>

#include "app/server_config.h"
#include "net/cors.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/index_page.h"
#include "net/router.h"
#include "net/static_files.h"
#include "realtime/realtime.h"

namespace kavro::app {

// The three listeners of kavro-server and what answers on each:
//   chat:    CORS, the chat socket (/socket.io/), REST (/api/), the web client's files
//   voice:   CORS, the voice socket (/socket.io/)
//   account: the account pages
// Everything is on the loop thread.
class Services {
 public:
  Services(net::EventLoop& loop, const ServerConfig& config);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const std::string& chat_url() const { return urls_.chat; }
  const std::string& voice_url() const { return urls_.voice; }
  const std::string& account_url() const { return urls_.account; }

  realtime::Realtime& chat_realtime() { return chat_realtime_; }
  realtime::Realtime& voice_realtime() { return voice_realtime_; }
  net::Router& chat_router() { return chat_router_; }

  // Stops accepting and closes every connection.
  void stop();

 private:
  net::StaticFiles web_;
  net::CorsPolicy cors_;
  net::Router chat_router_;
  realtime::Realtime chat_realtime_;
  realtime::Realtime voice_realtime_;
  std::unique_ptr<net::HttpServer> chat_;
  std::unique_ptr<net::HttpServer> voice_;
  std::unique_ptr<net::HttpServer> account_;
  net::ServiceUrls urls_;
};

}  // namespace kavro::app
