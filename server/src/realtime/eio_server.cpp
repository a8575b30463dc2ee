#include "realtime/eio_server.h"

#include <vector>

#include "realtime/eio_http.h"
#include "realtime/random_id.h"

namespace kavro::realtime {
namespace {

// The checks every request shares: protocol version and transport name.
std::optional<EioHttpError> check_request(const net::HttpRequest& request, std::string_view expected_transport) {
  if (request.query_param("EIO") != "4") return EioHttpError::unsupported_protocol;
  const auto transport = request.query_param("transport");
  if (transport != "polling" && transport != "websocket") return EioHttpError::unknown_transport;
  if (*transport != expected_transport) return EioHttpError::bad_request;
  return std::nullopt;
}

}  // namespace

EioServer::EioServer(base::Scheduler& scheduler, EioOptions options, ConnectionHandler on_connection)
    : scheduler_(scheduler),
      options_(options),
      on_connection_(std::move(on_connection)),
      per_address_(options.max_sessions_per_address) {}

EioServer::~EioServer() { close_all(); }

std::shared_ptr<EioSocket> EioServer::create_socket(std::string_view address) {
  if (sockets_.size() >= options_.max_sessions) return nullptr;
  auto lease = per_address_.take(address);
  if (!lease) return nullptr;
  auto socket = std::make_shared<EioSocket>(random_id(), options_, scheduler_);
  socket->set_on_closed([weak = weak_from_this(), sid = socket->sid()] {
    if (auto server = weak.lock()) {
      server->sockets_.erase(sid);
      server->leases_.erase(sid);
    }
  });
  sockets_.emplace(socket->sid(), socket);
  leases_.emplace(socket->sid(), std::move(*lease));
  return socket;
}

std::shared_ptr<EioSocket> EioServer::find(std::string_view target) const {
  net::HttpRequest head;
  head.target = std::string(target);
  const auto sid = head.query_param("sid");
  if (!sid) return nullptr;
  const auto found = sockets_.find(*sid);
  return found == sockets_.end() ? nullptr : found->second;
}

net::WebSocketLimits EioServer::websocket_limits() const {
  return net::WebSocketLimits{
      // Until the socket it joins sets its own.
      options_.unauthenticated_limit(),
      options_.max_buffered_bytes,
      // A live client pongs every ping interval; beyond this it is gone.
      options_.ping_interval + options_.ping_timeout + std::chrono::milliseconds(5'000),
  };
}

void EioServer::handle_request(const net::HttpRequest& request, net::HttpResponder respond) {
  if (const auto error = check_request(request, "polling")) return respond(eio_error_response(*error));
  if (const auto sid = request.query_param("sid")) {
    const auto found = sockets_.find(*sid);
    if (found == sockets_.end()) return respond(eio_error_response(EioHttpError::unknown_sid));
    const auto socket = found->second;
    if (socket->transport() != EioSocket::Transport::polling)
      return respond(eio_error_response(EioHttpError::bad_request));
    if (request.method == "GET") return socket->on_poll(std::move(respond));
    if (request.method == "POST") return socket->on_post(request.body, std::move(respond));
    return respond(eio_error_response(EioHttpError::bad_request));
  }
  if (request.method != "GET") return respond(eio_error_response(EioHttpError::bad_handshake_method));
  const auto socket = create_socket(request.remote_address);
  if (!socket) return respond(net::make_error(503, "Too many connections"));
  socket->open(nullptr);
  on_connection_(socket, request);
  socket->on_poll(std::move(respond));
}

net::UpgradeResult EioServer::handle_upgrade(const net::HttpRequest& request) {
  if (const auto error = check_request(request, "websocket")) return eio_error_response(*error);
  const net::WebSocketLimits limits = websocket_limits();
  if (auto sid = request.query_param("sid")) {
    const auto found = sockets_.find(*sid);
    if (found == sockets_.end()) return eio_error_response(EioHttpError::unknown_sid);
    // As the reference server does: a session that cannot take this WebSocket (it has one
    // already, or is taking one) accepts it and closes it at once.
    if (!found->second->can_upgrade()) return net::WebSocketAccept{limits, [](auto ws) { ws->close(); }};
    return net::WebSocketAccept{limits,
                                [weak = weak_from_this(), sid = std::move(*sid)](std::shared_ptr<net::WebSocket> ws) {
                                  if (const auto server = weak.lock()) {
                                    const auto found = server->sockets_.find(sid);
                                    if (found != server->sockets_.end())
                                      return found->second->begin_upgrade(std::move(ws));
                                  }
                                  ws->close();
                                }};
  }
  if (sockets_.size() >= options_.max_sessions ||
      per_address_.held(request.remote_address) >= options_.max_sessions_per_address)
    return net::make_error(503, "Too many connections");
  return net::WebSocketAccept{limits,
                              [weak = weak_from_this(), handshake = request](std::shared_ptr<net::WebSocket> ws) {
                                const auto server = weak.lock();
                                // Others may have taken the last places during the handshake.
                                const auto socket = server ? server->create_socket(handshake.remote_address) : nullptr;
                                if (!socket) return ws->close();
                                server->on_connection_(socket, handshake);
                                socket->open(std::move(ws));
                              }};
}

std::size_t EioServer::body_limit(std::string_view target) const {
  if (const auto socket = find(target)) return socket->max_payload();
  // A handshake or an unknown sid: nothing to read either way.
  return options_.unauthenticated_limit();
}

void EioServer::body_refused(std::string_view target) {
  if (const auto socket = find(target)) socket->abort("payload too large");
}

void EioServer::close_all() {
  std::vector<std::shared_ptr<EioSocket>> all;
  for (const auto& [sid, socket] : sockets_) all.push_back(socket);
  for (const auto& socket : all) socket->abort("server shutting down");
  sockets_.clear();
  leases_.clear();
}

}  // namespace kavro::realtime
