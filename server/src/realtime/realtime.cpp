#include "realtime/realtime.h"

#include "realtime/eio_server.h"
#include "realtime/sio_connection.h"

namespace kavro::realtime {
Realtime::Realtime(base::Scheduler& scheduler, RealtimeOptions options)
    : context_(std::make_shared<RealtimeContext>(scheduler, std::move(options))) {
  engine_ = std::make_shared<EioServer>(
      scheduler, context_->options.engine,
      [weak = std::weak_ptr<RealtimeContext>(context_)](const std::shared_ptr<EioSocket>& socket,
                                                        const net::HttpRequest& handshake) {
        auto connection = std::make_shared<SioConnection>(weak, socket, handshake.remote_address);
        socket->set_listener(connection);
        connection->start();
      });
}

Realtime::~Realtime() { close_all(); }

Namespace& Realtime::of(std::string_view name) {
  auto found = context_->namespaces.find(name);
  if (found == context_->namespaces.end()) {
    found = context_->namespaces
                .emplace(std::string(name), std::make_unique<Namespace>(std::string(name), context_->scheduler))
                .first;
  }
  return *found->second;
}

bool Realtime::handles(std::string_view path) const { return path.starts_with(context_->options.path); }

std::size_t Realtime::body_limit(std::string_view target) const { return engine_->body_limit(target); }

void Realtime::body_refused(std::string_view target) { engine_->body_refused(target); }

void Realtime::handle_http(const net::HttpRequest& request, net::HttpResponder respond) {
  engine_->handle_request(request, std::move(respond));
}

net::UpgradeResult Realtime::handle_upgrade(const net::HttpRequest& request) {
  return engine_->handle_upgrade(request);
}

void Realtime::close_all() { engine_->close_all(); }

}  // namespace kavro::realtime
