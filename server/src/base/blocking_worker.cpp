#include "base/blocking_worker.h"

#include <exception>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kavro::base {

BlockingWorker::BlockingWorker(base::Scheduler& loop, std::string name)
    : loop_(loop), name_(std::move(name)), pool_(std::make_unique<boost::asio::thread_pool>(1)) {}

// Stopped first, the pool drops what is still queued, on this thread, once the running job is done.
BlockingWorker::~BlockingWorker() {
  pool_->stop();
  pool_->join();
}

void BlockingWorker::enqueue(Task task) {
  // The continuation moves to the loop, so what it holds of the loop's never ends on the worker.
  boost::asio::post(*pool_, [this, task = std::move(task)] { loop_.post(task()); });
}

void BlockingWorker::run_logged(const std::function<void()>& work) const {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [" << name_ << "] background job failed: " << e.what() << "\n";
  }
}

}  // namespace kavro::base
