#pragma once

#include <functional>
#include <string>

namespace kavro::net {

// A body written while it is sent (server-sent events, say). The producer writes pieces and
// ends it; the connection sends each piece as it comes and says when the client went away
// first. Everything happens on the loop thread. After the end, or once the client is gone,
// writes do nothing.
class BodyStream {
 public:
  void write(std::string piece);
  void end();
  // Runs once, when the client goes away before the end; not after `end`.
  void on_cancel(std::function<void()> cancelled);
  bool ended() const { return ended_; }
  bool cancelled() const { return cancelled_; }

  // The connection's side: `wake` runs whenever there is something new to send (a piece, the
  // end); `take` hands over what waits.
  void attach(std::function<void()> wake);
  std::string take();
  void cancel();

 private:
  std::string pending_;
  bool ended_ = false;
  bool cancelled_ = false;
  std::function<void()> wake_;
  std::function<void()> on_cancel_;
};

}  // namespace kavro::net
