#include <utility>

#include "sfu/forwarding_unit.h"

#include <boost/asio.hpp>

#include <optional>

#include "sfu/udp_transport.h"

namespace kavro::sfu {
namespace asio = boost::asio;

namespace {
constexpr std::chrono::milliseconds kTick{100};
}

class ForwardingUnit::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::io_context& io, UnitOptions options, Router::Listener& listener)
      : timer_(io),
        udp_(io, options.bind_address, options.port, [this](ByteView datagram, const Router::Endpoint& from) {
          if (router_) router_->on_datagram(datagram, from);
        }) {
    router_.emplace(io.get_executor(), udp_, listener, udp_.port(), std::move(options.router));
  }

  void do_tick() {
    timer_.expires_after(kTick);
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      const auto self = weak.lock();
      if (ec || !self || self->stopped_) return;
      self->router_->tick();
      self->do_tick();
    });
  }

  void stop() {
    stopped_ = true;
    timer_.cancel();
    udp_.close();
  }

  asio::steady_timer timer_;
  UdpTransport udp_;
  std::optional<Router> router_;
  bool stopped_ = false;
};

ForwardingUnit::ForwardingUnit(asio::io_context& io, UnitOptions options, Router::Listener& listener)
    : impl_(std::make_shared<Impl>(io, std::move(options), listener)) {
  impl_->do_tick();
}

ForwardingUnit::~ForwardingUnit() { impl_->stop(); }

Router& ForwardingUnit::router() { return *impl_->router_; }

std::uint16_t ForwardingUnit::port() const { return impl_->udp_.port(); }

void ForwardingUnit::stop() { impl_->stop(); }

}  // namespace kavro::sfu
