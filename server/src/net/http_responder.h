#pragma once

#include <functional>
#include <memory>

#include "net/http_types.h"

namespace kavro::net {

// The answer to one request, given once: at once or later (a long poll answers later). Call it
// on the loop thread. Copies share one answer; when the last copy goes unanswered the request
// gets a 500, so a connection never hangs on a lost responder.
class HttpResponder {
 public:
  using Send = std::function<void(HttpResponse)>;

  explicit HttpResponder(Send send);

  // Only the first answer is sent.
  void operator()(HttpResponse response) const;
  bool answered() const;

  // A responder that passes the answer through decorate first (to add headers, say).
  HttpResponder decorated(std::function<void(HttpResponse&)> decorate) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavro::net
