#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sfu/router.h"

namespace boost::asio {
class io_context;
}

namespace kavro::sfu {

struct UnitOptions {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  RouterOptions router;
};

// The selective forwarding unit as the voice service runs it: the router, its UDP socket and its
// housekeeping timer on the io_context. The signalling layer talks to router().
class ForwardingUnit {
 public:
  ForwardingUnit(boost::asio::io_context& io, UnitOptions options, Router::Listener& listener);
  ~ForwardingUnit();
  ForwardingUnit(const ForwardingUnit&) = delete;
  ForwardingUnit& operator=(const ForwardingUnit&) = delete;

  Router& router();
  std::uint16_t port() const;
  // Closes the socket and stops the timer; the router stays for the signalling to finish with.
  void stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::sfu
