#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/scheduler.h"
#include "net/address_share.h"
#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/websocket.h"
#include "realtime/eio_options.h"
#include "realtime/eio_socket.h"

namespace kavro::realtime {

// The Engine.IO side of one listener path: handshakes, the sessions by sid, and the routing of
// polling requests and WebSocket upgrades to them. Loop thread only.
class EioServer : public std::enable_shared_from_this<EioServer> {
 public:
  // A new connection, before its open packet leaves; the handshake request comes along.
  using ConnectionHandler = std::function<void(const std::shared_ptr<EioSocket>&, const net::HttpRequest& handshake)>;

  EioServer(base::Scheduler& scheduler, EioOptions options, ConnectionHandler on_connection);
  ~EioServer();
  EioServer(const EioServer&) = delete;
  EioServer& operator=(const EioServer&) = delete;

  void handle_request(const net::HttpRequest& request, net::HttpResponder respond);
  net::UpgradeResult handle_upgrade(const net::HttpRequest& request);
  // The largest body a polling request may bring, by its target (the session's own limit): the
  // listener asks before the body is read.
  std::size_t body_limit(std::string_view target) const;
  // A polling request the listener refused for its size: its session closes, as it would for a
  // payload it read.
  void body_refused(std::string_view target);

  void close_all();
  std::size_t size() const { return sockets_.size(); }
  const EioOptions& options() const { return options_; }

 private:
  // A new session for a handshake from that address, or nothing when the server or the address
  // holds all it may.
  std::shared_ptr<EioSocket> create_socket(std::string_view address);
  std::shared_ptr<EioSocket> find(std::string_view target) const;
  net::WebSocketLimits websocket_limits() const;

  base::Scheduler& scheduler_;
  EioOptions options_;
  ConnectionHandler on_connection_;
  std::unordered_map<std::string, std::shared_ptr<EioSocket>> sockets_;
  net::AddressShare per_address_;
  std::unordered_map<std::string, net::AddressShare::Lease> leases_;  // by sid
};

}  // namespace kavro::realtime
