#pragma once

#include <functional>
#include <memory>

#include "base/scheduler.h"
#include "net/io_loops.h"
#include "net/worker_pool.h"

namespace boost::asio {
class io_context;
}

namespace kavro::net {

// The service's loop: the listeners, HTTP sessions, the realtime layer, every handler and timer run
// on the thread that calls run(), so the service's state needs no locks. Beside it, `io_threads`
// I/O loops carry the WebSocket connections (their reads, writes, framing and deadlines); with
// none, those run here too. Other threads hand work over with post(); work that would block the
// loop (files) goes to its workers.
class EventLoop final : public base::Scheduler {
 public:
  explicit EventLoop(std::size_t io_threads = 0);
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  base::Timer start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void post(std::function<void()> task) override;

  // Calls the handler once, on the loop, at the first SIGINT or SIGTERM.
  void on_stop_signal(std::function<void()> handler);
  // Runs until stop() or until no work is left.
  void run();
  void stop();

  boost::asio::io_context& io();
  WorkerPool& workers();
  IoLoops& io_loops();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::net
