#pragma once

#include <chrono>

#include "net/event_loop.h"

namespace kavro::app {

// The allocator keeps what a crowd of connections freed once they left, unless asked to give it
// back to the system; a worker asks it every so often, so the loop never waits for it, and the
// allocator no longer gives memory back by itself in between.
class MemoryTrim {
 public:
  explicit MemoryTrim(net::EventLoop& loop, std::chrono::milliseconds interval = std::chrono::seconds(10));

 private:
  void schedule();

  net::EventLoop& loop_;
  std::chrono::milliseconds interval_;
  base::Timer timer_;
};

}  // namespace kavro::app
