#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/scheduler.h"
#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/websocket.h"
#include "realtime/eio_options.h"

namespace kavro::realtime {

class EioServer;

// Engine.IO alone at one path, each message sent back as it came (text as text, bytes as bytes):
// the transport layer on its own, for any Engine.IO conformance client. Loop thread only.
class EioEcho {
 public:
  EioEcho(base::Scheduler& scheduler, EioOptions options, std::string path = "/engine.io/");
  ~EioEcho();
  EioEcho(const EioEcho&) = delete;
  EioEcho& operator=(const EioEcho&) = delete;

  bool handles(std::string_view path) const { return path.starts_with(path_); }
  std::size_t body_limit(std::string_view target) const;
  void body_refused(std::string_view target);
  void handle_http(const net::HttpRequest& request, net::HttpResponder respond);
  net::UpgradeResult handle_upgrade(const net::HttpRequest& request);
  void close_all();

 private:
  std::string path_;
  std::shared_ptr<EioServer> engine_;
};

}  // namespace kavro::realtime
