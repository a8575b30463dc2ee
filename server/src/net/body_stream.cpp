#include "net/body_stream.h"

#include <utility>

namespace kavro::net {

void BodyStream::write(std::string piece) {
  if (ended_ || cancelled_ || piece.empty()) return;
  pending_ += piece;
  if (wake_) wake_();
}

void BodyStream::end() {
  if (ended_ || cancelled_) return;
  ended_ = true;
  on_cancel_ = nullptr;
  if (wake_) wake_();
}

void BodyStream::on_cancel(std::function<void()> cancelled) {
  if (cancelled_) {
    if (cancelled) cancelled();
    return;
  }
  on_cancel_ = std::move(cancelled);
}

void BodyStream::attach(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (wake_ && (!pending_.empty() || ended_)) wake_();
}

std::string BodyStream::take() { return std::exchange(pending_, {}); }

// The connection is done with it either way: the wake is dropped so neither keeps the other.
void BodyStream::cancel() {
  wake_ = nullptr;
  if (ended_ || cancelled_) return;
  cancelled_ = true;
  pending_.clear();
  if (auto told = std::exchange(on_cancel_, {})) told();
}

}  // namespace kavro::net
