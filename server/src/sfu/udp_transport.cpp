#include <utility>

#include "sfu/udp_transport.h"

#include <boost/asio.hpp>

#include <array>
#include <iostream>

namespace kavro::sfu {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

void fail(const boost::system::error_code& ec, const char* what) {
  if (ec == asio::error::operation_aborted) return;
  std::cerr << "kavro-server: [sfu] " << what << ": " << ec.message() << "\n";
}

}  // namespace

class UdpTransport::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::io_context& io, const std::string& address, std::uint16_t port, Handler handler)
      : socket_(io, udp::endpoint(asio::ip::make_address(address), port)), handler_(std::move(handler)) {
    socket_.non_blocking(true);
    // Room for bursts of video from several senders between two reads.
    socket_.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024));
    socket_.set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024));
  }

  void start() { do_receive(); }

  void do_receive() {
    socket_.async_receive_from(
        asio::buffer(buffer_), from_,
        [self = shared_from_this()](boost::system::error_code ec, std::size_t size) { self->on_receive(ec, size); });
  }

  void on_receive(boost::system::error_code ec, std::size_t size) {
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    // A datagram that filled the buffer was truncated: drop it. ICMP errors show up as
    // refused reads on some systems; neither stops the socket.
    if (!ec && size < buffer_.size() && handler_) handler_(ByteView(buffer_.data(), size), from_);
    if (ec) fail(ec, "receive");
    do_receive();
  }

  void send(ByteView datagram, const udp::endpoint& to) {
    boost::system::error_code ec;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ec);
    if (ec && ec != asio::error::would_block) fail(ec, "send");
  }

  void close() {
    handler_ = nullptr;
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  udp::socket socket_;
  Handler handler_;
  std::array<std::uint8_t, 4096> buffer_{};
  udp::endpoint from_;
};

UdpTransport::UdpTransport(asio::io_context& io, const std::string& address, std::uint16_t port, Handler handler)
    : impl_(std::make_shared<Impl>(io, address, port, std::move(handler))) {
  impl_->start();
}

UdpTransport::~UdpTransport() { impl_->close(); }

std::uint16_t UdpTransport::port() const {
  boost::system::error_code ec;
  return impl_->socket_.local_endpoint(ec).port();
}

void UdpTransport::send_datagram(ByteView datagram, const Router::Endpoint& to) {
  if (impl_->socket_.is_open()) impl_->send(datagram, to);
}

void UdpTransport::close() { impl_->close(); }

}  // namespace kavro::sfu
