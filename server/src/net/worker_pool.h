#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace kavro::net {

// A few threads (an Asio thread pool) for work that would block a loop: reading and writing
// files. A job touches nothing of a loop's and hands its result back with base::Scheduler::post.
// Jobs still queued when the pool goes are dropped; running ones finish first.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace kavro::net
