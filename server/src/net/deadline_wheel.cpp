#include <utility>

#include "net/deadline_wheel.h"

#include <algorithm>

namespace kavro::net {
namespace {

constexpr std::chrono::seconds kTick{1};

}  // namespace

DeadlineWheel::DeadlineWheel(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

void DeadlineWheel::watch(std::weak_ptr<Watched> watched, Clock::time_point due) {
  if (stopped_) return;
  if (!ticking_) now_ = Clock::now();
  // Deadlines past the wheel's reach wait in its farthest bucket and are asked again there.
  const auto ahead = std::chrono::ceil<std::chrono::seconds>(due - now_).count();
  const auto slot = static_cast<std::size_t>(std::clamp<std::int64_t>(ahead, 1, kSlots - 1));
  slots_[(cursor_ + slot) % kSlots].push_back(std::move(watched));
  ++watched_;
  if (ticking_) return;
  ticking_ = true;
  timer_.expires_after(kTick);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (const auto self = weak.lock(); self && !ec) self->tick();
  });
}

void DeadlineWheel::tick() {
  now_ = Clock::now();
  cursor_ = (cursor_ + 1) % kSlots;
  auto due = std::exchange(slots_[cursor_], {});
  watched_ -= due.size();
  for (const auto& weak : due) {
    const auto watched = weak.lock();
    if (!watched) continue;
    if (const auto next = watched->on_due(now_)) watch(weak, *next);
  }
  if (stopped_ || watched_ == 0) {
    ticking_ = false;
    return;
  }
  timer_.expires_after(kTick);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (const auto self = weak.lock(); self && !ec) self->tick();
  });
}

void DeadlineWheel::stop() {
  stopped_ = true;
  timer_.cancel();
  for (auto& slot : slots_) slot.clear();
  watched_ = 0;
  ticking_ = false;
}

}  // namespace kavro::net
