#include "sfu/offer_schedule.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace kavro::sfu {

OfferSchedule::OfferSchedule(boost::asio::any_io_executor executor, std::function<void(SessionId)> send)
    : executor_(std::move(executor)), send_(std::move(send)) {}

void OfferSchedule::schedule(SessionId session) {
  due_.insert(session);
  if (posted_) return;
  posted_ = true;
  boost::asio::post(executor_, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) run();
  });
}

void OfferSchedule::run() {
  posted_ = false;
  const auto due = std::exchange(due_, {});
  for (const auto id : due) send_(id);
}

}  // namespace kavro::sfu
