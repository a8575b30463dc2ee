#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/scheduler.h"

namespace kavro::account {

// Answers requests whose work is slow (password hashing takes tens of milliseconds and 64 MiB)
// off the loop thread, one job at a time; each answer is sent from the loop. Jobs still queued
// when it is destroyed are dropped (their requests get the responder's 500).
class BlockingWorker {
 public:
  explicit BlockingWorker(net::Scheduler& loop);
  ~BlockingWorker();
  BlockingWorker(const BlockingWorker&) = delete;
  BlockingWorker& operator=(const BlockingWorker&) = delete;

  // `job` runs on the worker thread and must touch nothing of the loop's; a job that throws is
  // answered with `on_failure`.
  void submit(std::function<net::HttpResponse()> job, net::HttpResponder respond, net::HttpResponse on_failure);

 private:
  struct Task {
    std::function<net::HttpResponse()> job;
    net::HttpResponder respond;
    net::HttpResponse on_failure;
  };
  void run();

  net::Scheduler& loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kavro::account
