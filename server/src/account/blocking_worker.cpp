#include "account/blocking_worker.h"

#include <exception>
#include <iostream>
#include <optional>

namespace kavro::account {

BlockingWorker::BlockingWorker(net::Scheduler& loop) : loop_(loop), thread_([this] { run(); }) {}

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

void BlockingWorker::submit(std::function<net::HttpResponse()> job, net::HttpResponder respond,
                            net::HttpResponse on_failure) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(Task{std::move(job), std::move(respond), std::move(on_failure)});
  }
  wake_.notify_one();
}

void BlockingWorker::run() {
  for (;;) {
    std::optional<Task> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task.emplace(std::move(tasks_.front()));
      tasks_.pop_front();
    }
    net::HttpResponse answer;
    try {
      answer = task->job();
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: [account] background job failed: " << e.what() << "\n";
      answer = std::move(task->on_failure);
    }
    // The responder moves to the loop, so its last copy never ends on this thread.
    loop_.post(
        [respond = std::move(task->respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
  }
}

}  // namespace kavro::account
