#pragma once

#include <cstddef>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace kavro::net {

// The loops that do the network I/O of connections, one thread each, beside the service's own
// loop: a connection's reads, writes, framing and deadlines run on the loop it was given, and only
// what the service must see crosses to the service's loop. Loops are handed out in turn.
class IoLoops {
 public:
  explicit IoLoops(std::size_t count);
  ~IoLoops();  // stops and joins the threads, then lets the loops go
  IoLoops(const IoLoops&) = delete;
  IoLoops& operator=(const IoLoops&) = delete;

  // One loop per core of the machine.
  static std::size_t per_core();

  std::size_t size() const;
  boost::asio::io_context& at(std::size_t index);
  // Stops and joins the threads; what they still held is let go with the loops.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::net
