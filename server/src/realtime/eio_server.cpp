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

EioServer::EioServer(net::Scheduler& scheduler, EioOptions options, ConnectionHandler on_connection)
    : scheduler_(scheduler), options_(options), on_connection_(std::move(on_connection)) {}

EioServer::~EioServer() { close_all(); }

std::shared_ptr<EioSocket> EioServer::create_socket() {
  auto socket = std::make_shared<EioSocket>(random_id(), options_, scheduler_);
  socket->set_on_closed([weak = weak_from_this(), sid = socket->sid()] {
    if (auto server = weak.lock()) server->sockets_.erase(sid);
  });
  sockets_.emplace(socket->sid(), socket);
  return socket;
}

std::shared_ptr<EioSocket> EioServer::find(const net::HttpRequest& request) const {
  const auto sid = request.query_param("sid");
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
  if (sockets_.size() >= options_.max_sessions) return respond(net::make_error(503, "Too many connections"));
  const auto socket = create_socket();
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
    if (!found->second->can_upgrade()) return eio_error_response(EioHttpError::bad_request);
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
  if (sockets_.size() >= options_.max_sessions) return net::make_error(503, "Too many connections");
  return net::WebSocketAccept{limits,
                              [weak = weak_from_this(), handshake = request](std::shared_ptr<net::WebSocket> ws) {
                                const auto server = weak.lock();
                                if (!server) return ws->close();
                                const auto socket = server->create_socket();
                                server->on_connection_(socket, handshake);
                                socket->open(std::move(ws));
                              }};
}

std::size_t EioServer::body_limit(const net::HttpRequest& head) const {
  if (const auto socket = find(head)) return socket->max_payload();
  // A handshake or an unknown sid: nothing to read either way.
  return options_.unauthenticated_limit();
}

void EioServer::body_refused(const net::HttpRequest& head) {
  if (const auto socket = find(head)) socket->abort("payload too large");
}

void EioServer::close_all() {
  std::vector<std::shared_ptr<EioSocket>> all;
  for (const auto& [sid, socket] : sockets_) all.push_back(socket);
  for (const auto& socket : all) socket->abort("server shutting down");
  sockets_.clear();
}

}  // namespace kavro::realtime
