#include "net/worker_pool.h"

#include <exception>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kavro::net {

WorkerPool::WorkerPool(std::size_t threads) : pool_(std::make_unique<boost::asio::thread_pool>(threads)) {}

// Stopped first, the pool drops what is still queued once the running jobs are done.
WorkerPool::~WorkerPool() {
  pool_->stop();
  pool_->join();
}

void WorkerPool::submit(std::function<void()> job) {
  boost::asio::post(*pool_, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: [workers] a job failed: " << e.what() << "\n";
    }
  });
}

}  // namespace kavro::net
