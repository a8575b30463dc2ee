#pragma once

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace kavro::net {

// What threads hand to one loop, taken there in batches: push() says when the queue was empty,
// and only then does the pusher post a task that calls take() on that loop; that one task takes
// everything pushed until it runs. So a burst costs one post and one wake-up, whichever side is
// faster, and what one pusher pushed comes out in its order.
template <class Item>
class HandoffQueue {
 public:
  // Any thread. True for the first item since the last take(): the caller posts one take().
  bool push(Item item) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(item));
    return queued_.size() == 1;
  }

  // The same for several items at once, under one lock; `items` is left empty.
  bool push_all(std::vector<Item>& items) {
    std::lock_guard lock(mutex_);
    const bool first = queued_.empty();
    queued_.insert(queued_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return first && !queued_.empty();
  }

  // The receiving loop: calls `each` with every item pushed so far, in order, then lets them go.
  template <class Each>
  void take(Each each) {
    {
      std::lock_guard lock(mutex_);
      taken_.swap(queued_);
    }
    for (auto& item : taken_) each(item);
    taken_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Item> queued_;
  std::vector<Item> taken_;
};

}  // namespace kavro::net
