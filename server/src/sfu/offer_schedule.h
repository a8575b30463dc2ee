#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <set>

#include "sfu/media_section.h"

namespace kavro::sfu {

// The sessions that owe their browser an offer of ours. A change asks for an offer; the offers go
// out together on a later turn of the unit's loop, so the many changes of one step (a join, a
// negotiation, a leave) make one offer per session, and never from inside the call that caused
// them: an answer of the unit always goes out before the offer that follows it.
class OfferSchedule {
 public:
  // `send` makes and sends the session's offer, when it still needs one.
  OfferSchedule(boost::asio::any_io_executor executor, std::function<void(SessionId)> send);

  void schedule(SessionId session);
  // The session has left: it is owed nothing.
  void drop(SessionId session) { due_.erase(session); }

 private:
  void run();

  boost::asio::any_io_executor executor_;
  std::function<void(SessionId)> send_;
  std::set<SessionId> due_;
  bool posted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted work checks it still exists
};

}  // namespace kavro::sfu
