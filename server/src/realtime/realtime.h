#pragma once

#include <memory>
#include <string_view>

#include "base/scheduler.h"
#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/websocket.h"
#include "realtime/namespace.h"
#include "realtime/realtime_options.h"
#include "realtime/socket.h"

// The realtime layer: Socket.IO (protocol 5) over Engine.IO (protocol 4), long-polling and
// WebSocket, as the web client's socket.io-client speaks it.
//
// Threading: one loop thread (net::EventLoop) runs everything: requests, handlers, timers and
// every call into Realtime, Namespace, Socket and Ack. Code on another thread hands work over
// with Scheduler::post. Nothing here takes a lock; fan-outs collect their targets first and
// send after, so handlers may change rooms or disconnect sockets while one runs.
//
// Use (one Realtime per listener; the chat and the voice service each have their own):
//
//   realtime::Realtime rt(loop, options);
//   auto& nsp = rt.of("/");
//   nsp.set_authenticator([&](const realtime::ConnectRequest& r) -> realtime::AuthResult {
//     if (auto session = sessions.find(r.auth.value("token", ""))) return *session;
//     return realtime::Refusal{"Unauthorized"};
//   });
//   nsp.on_connect([&](realtime::Socket& s, const nlohmann::json&) { s.join(realtime::scope_room("server", 7)); });
//   nsp.on("message:send", [&](realtime::Socket& s, const realtime::Args& args, realtime::Ack ack) {
//     ... s.session().user_id is the sender, never a field of args ...
//     ack({{"message", stored}});
//     nsp.emit_to_user(partner_id, "message:received", {stored});
//   });
//
// Requests reach it through the listener: handles(path) picks them out, then handle_http
// (polling) or handle_upgrade (WebSocket); body_limit and body_refused serve the listener's
// body-size check. Until one of its namespaces lets a connection in, the connection may send
// no more than engine.max_unauthenticated_payload, over either transport.
namespace kavro::realtime {

struct RealtimeContext;
class EioServer;

class Realtime {
 public:
  Realtime(base::Scheduler& scheduler, RealtimeOptions options = {});
  ~Realtime();
  Realtime(const Realtime&) = delete;
  Realtime& operator=(const Realtime&) = delete;

  // The namespace of that name, made on first use. Clients are refused a namespace that was
  // never made ("Invalid namespace").
  Namespace& of(std::string_view name);

  bool handles(std::string_view path) const;
  // The listener's body limit for a request of this path, by its target: the session's own
  // limit, small until one of its namespaces let it in.
  std::size_t body_limit(std::string_view target) const;
  // The listener refused a request of this path for its size: its session closes.
  void body_refused(std::string_view target);
  void handle_http(const net::HttpRequest& request, net::HttpResponder respond);
  net::UpgradeResult handle_upgrade(const net::HttpRequest& request);

  // Closes every connection (the service is stopping).
  void close_all();

 private:
  std::shared_ptr<RealtimeContext> context_;
  std::shared_ptr<EioServer> engine_;
};

}  // namespace kavro::realtime
