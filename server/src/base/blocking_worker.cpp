#include "base/blocking_worker.h"

#include <exception>
#include <iostream>

namespace kavro::base {

BlockingWorker::BlockingWorker(base::Scheduler& loop, std::string name)
    : loop_(loop), name_(std::move(name)), thread_([this] { run(); }) {}

BlockingWorker::~BlockingWorker() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_one();
  thread_.join();
}

void BlockingWorker::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void BlockingWorker::run_logged(const std::function<void()>& work) const {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [" << name_ << "] background job failed: " << e.what() << "\n";
  }
}

void BlockingWorker::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The continuation moves to the loop, so what it holds of the loop's never ends on this thread.
    loop_.post(task());
  }
}

}  // namespace kavro::base
