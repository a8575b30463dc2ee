#include "protocol_echo/eio_echo.h"

#include "realtime/eio_server.h"

namespace kavro::realtime {
namespace {

class Echo final : public EioSocket::Listener {
 public:
  explicit Echo(std::weak_ptr<EioSocket> socket) : socket_(std::move(socket)) {}
  void on_text(std::string text) override { echo(EioFrame::text(EioType::message, text)); }
  void on_binary(std::vector<std::uint8_t> bytes) override {
    echo(EioFrame::bytes_of(std::string(bytes.begin(), bytes.end())));
  }
  // Any size the engine takes: the echo peer checks the transport, not what rides on it.
  std::optional<std::size_t> on_binary_head(std::span<const std::uint8_t>, std::uint64_t announced) override {
    return static_cast<std::size_t>(announced);
  }
  void on_close(std::string_view) override {}

 private:
  void echo(const EioFrame& frame) {
    if (const auto socket = socket_.lock()) socket->send(std::span(&frame, 1));
  }

  std::weak_ptr<EioSocket> socket_;
};

}  // namespace

EioEcho::EioEcho(base::Scheduler& scheduler, EioOptions options, std::string path)
    : path_(std::move(path)),
      engine_(std::make_shared<EioServer>(scheduler, options,
                                          [](const std::shared_ptr<EioSocket>& socket, const net::HttpRequest&) {
                                            // No one signs in here: the full limits hold from the start.
                                            socket->set_authenticated();
                                            socket->set_listener(std::make_shared<Echo>(socket));
                                          })) {}

EioEcho::~EioEcho() { close_all(); }

std::size_t EioEcho::body_limit(std::string_view target) const { return engine_->body_limit(target); }

void EioEcho::body_refused(std::string_view target) { engine_->body_refused(target); }

void EioEcho::handle_http(const net::HttpRequest& request, net::HttpResponder respond) {
  engine_->handle_request(request, std::move(respond));
}

net::UpgradeResult EioEcho::handle_upgrade(const net::HttpRequest& request) { return engine_->handle_upgrade(request); }

void EioEcho::close_all() { engine_->close_all(); }

}  // namespace kavro::realtime
