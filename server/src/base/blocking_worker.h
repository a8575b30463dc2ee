#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/scheduler.h"

namespace boost::asio {
class thread_pool;
}

namespace kavro::base {

// Runs slow work (password hashing takes tens of milliseconds and 64 MiB) off the loop thread,
// one job at a time on an Asio pool of one thread, and hands each result back to the loop.
// Nothing of the loop's is touched on the worker thread: a job's continuation is made there but
// runs, and is destroyed, on the loop. Jobs still queued when the worker is destroyed are dropped
// with their continuations.
class BlockingWorker {
 public:
  // `name` tags the log line of a job that throws.
  BlockingWorker(base::Scheduler& loop, std::string name);
  ~BlockingWorker();
  BlockingWorker(const BlockingWorker&) = delete;
  BlockingWorker& operator=(const BlockingWorker&) = delete;

  // Runs `job` on the worker thread, then `done` on the loop with what it returned, or with
  // `if_failed` when it threw.
  template <class Result>
  void submit(std::function<Result()> job, std::function<void(Result)> done, Result if_failed) {
    enqueue([this, job = std::move(job), done = std::move(done),
             if_failed = std::move(if_failed)]() mutable -> std::function<void()> {
      std::optional<Result> result;
      run_logged([&] { result.emplace(job()); });
      return [done = std::move(done), result = result ? std::move(*result) : std::move(if_failed)]() mutable {
        done(std::move(result));
      };
    });
  }

 private:
  // A task runs on the worker thread and gives back what runs on the loop.
  using Task = std::function<std::function<void()>()>;

  void enqueue(Task task);
  // Runs `work`; what it throws is logged under the worker's name.
  void run_logged(const std::function<void()>& work) const;

  base::Scheduler& loop_;
  std::string name_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace kavro::base
