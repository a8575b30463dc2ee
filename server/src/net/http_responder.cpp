#include "net/http_responder.h"

#include <utility>

namespace kavro::net {

struct HttpResponder::State {
  explicit State(Send s) : send(std::move(s)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!send) return;
    try {
      send(make_error(500, "Internal error"));
    } catch (...) {
      // A destructor must not throw; the connection is closed by its own deadline then.
    }
  }
  Send send;  // empty once answered
};

HttpResponder::HttpResponder(Send send) : state_(std::make_shared<State>(std::move(send))) {}

void HttpResponder::operator()(HttpResponse response) const {
  if (auto send = std::exchange(state_->send, {})) send(std::move(response));
}

bool HttpResponder::answered() const { return !state_->send; }

HttpResponder HttpResponder::decorated(std::function<void(HttpResponse&)> decorate) const {
  return HttpResponder([inner = *this, decorate = std::move(decorate)](HttpResponse response) {
    decorate(response);
    inner(std::move(response));
  });
}

}  // namespace kavro::net
