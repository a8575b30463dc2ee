#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/blocking_worker.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::base {
namespace {

class BlockingWorkerTest : public ::testing::Test {
 protected:
  testing::ThreadSafeScheduler loop_;
  BlockingWorker worker_{loop_, "test"};
};

TEST_F(BlockingWorkerTest, JobsRunOffTheLoopAndAnswerOnIt) {
  const auto loop_thread = std::this_thread::get_id();
  std::optional<std::thread::id> job_thread;
  std::optional<std::thread::id> answer_thread;
  std::optional<int> answer;
  worker_.submit<int>(
      [&] {
        job_thread = std::this_thread::get_id();
        return 42;
      },
      [&](int result) {
        answer_thread = std::this_thread::get_id();
        answer = result;
      },
      -1);
  loop_.run_until([&] { return answer.has_value(); });
  EXPECT_EQ(*answer, 42);
  EXPECT_NE(*job_thread, loop_thread);
  EXPECT_EQ(*answer_thread, loop_thread);
}

TEST_F(BlockingWorkerTest, AJobThatThrowsIsAnsweredWithTheFallback) {
  std::optional<std::string> answer;
  worker_.submit<std::string>([]() -> std::string { throw std::runtime_error("disk on fire"); },
                              [&](std::string result) { answer = std::move(result); }, "fallback");
  loop_.run_until([&] { return answer.has_value(); });
  EXPECT_EQ(*answer, "fallback");
}

TEST_F(BlockingWorkerTest, JobsRunOneAfterAnotherInOrder) {
  std::vector<int> started;  // worker thread only, until the answers are in
  std::vector<int> answered;
  for (int i = 0; i < 5; ++i) {
    worker_.submit<int>(
        [&started, i] {
          started.push_back(i);
          return i;
        },
        [&answered](int result) { answered.push_back(result); }, -1);
  }
  loop_.run_until([&] { return answered.size() == 5; });
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace kavro::base
