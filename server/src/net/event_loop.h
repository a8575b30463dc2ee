#pragma once

#include <functional>
#include <memory>

#include "net/scheduler.h"
#include "net/worker_pool.h"

namespace boost::asio {
class io_context;
}

namespace kavro::net {

// The service's one loop thread: everything (listeners, sessions, handlers, timers) runs on the
// thread that calls run(). Other threads hand work over with post(); work that would block the
// loop (files) goes to its workers.
class EventLoop final : public Scheduler {
 public:
  EventLoop();
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Timer start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void post(std::function<void()> task) override;

  // Calls the handler once, on the loop, at the first SIGINT or SIGTERM.
  void on_stop_signal(std::function<void()> handler);
  // Runs until stop() or until no work is left.
  void run();
  void stop();

  boost::asio::io_context& io();
  WorkerPool& workers();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::net
