#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "net/handoff_queue.h"

namespace kavro::net {
namespace {

// Only the first item since the last take asks for a post, and one take gets all of them.
TEST(HandoffQueue, OnePostPerBatchAndEveryItemInOrder) {
  HandoffQueue<int> queue;
  EXPECT_TRUE(queue.push(1));
  EXPECT_FALSE(queue.push(2));
  std::vector<int> more{3, 4};
  EXPECT_FALSE(queue.push_all(more));
  EXPECT_TRUE(more.empty());

  std::vector<int> taken;
  queue.take([&](int& item) { taken.push_back(item); });
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));

  // Emptied by the take: the next one asks again, a batch of none does not.
  std::vector<int> none;
  EXPECT_FALSE(queue.push_all(none));
  std::vector<int> batch{5, 6};
  EXPECT_TRUE(queue.push_all(batch));
  taken.clear();
  queue.take([&](int& item) { taken.push_back(item); });
  EXPECT_EQ(taken, (std::vector<int>{5, 6}));
}

// Pushers on several threads while the receiver takes once for each post it was asked for: every
// item comes out once and each pusher's in its order, so no item waits without a post after it.
TEST(HandoffQueue, ConcurrentPushersLoseNothingAndKeepTheirOrder) {
  constexpr int kPushers = 4;
  constexpr int kEach = 20'000;
  HandoffQueue<std::pair<int, int>> queue;
  std::atomic<int> posts = 0;
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (queue.push({p, i})) ++posts;
      }
    });
  }
  std::vector<int> next(kPushers, 0);
  int taken = 0;
  int takes = 0;
  bool in_order = true;
  const auto take = [&] {
    ++takes;
    queue.take([&](std::pair<int, int>& item) {
      in_order &= item.second == next[item.first]++;
      ++taken;
    });
  };
  while (taken < kPushers * kEach) {
    // Each post stands for one take; the receiver takes once per post it is owed.
    if (takes < posts.load()) take();
  }
  for (auto& pusher : pushers) pusher.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(taken, kPushers * kEach);
}

}  // namespace
}  // namespace kavro::net
