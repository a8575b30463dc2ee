#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sfu/router.h"

namespace boost::asio {
class io_context;
}

namespace kavro::sfu {

// The unit's one UDP socket: every datagram that arrives goes to the handler, every one we send
// goes straight out (a full send buffer drops media rather than queueing it late).
class UdpTransport : public Router::Sender {
 public:
  using Handler = std::function<void(ByteView datagram, const Router::Endpoint& from)>;

  // Binds `address`:`port` (0: a free port); throws when it cannot.
  UdpTransport(boost::asio::io_context& io, const std::string& address, std::uint16_t port, Handler handler);
  ~UdpTransport();
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  std::uint16_t port() const;
  void send_datagram(ByteView datagram, const Router::Endpoint& to) override;
  void close();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::sfu
