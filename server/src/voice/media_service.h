#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "realtime/namespace.h"
#include "sfu/forwarding_unit.h"
#include "voice/sfu_signalling.h"
#include "voice/unit_control.h"

namespace kavro::voice {

struct MediaOptions {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  // The addresses browsers are told to send media to; empty: the bind address.
  std::vector<std::string> announced_addresses;
};

// The voice service's media: the forwarding unit on its UDP port and its signalling on the voice
// socket's namespace. Loop thread only, like the namespace.
class MediaService final : private sfu::Router::Listener {
 public:
  // Binds the UDP port; throws when it cannot.
  MediaService(boost::asio::io_context& io, realtime::Namespace& nsp, MediaOptions options);
  MediaService(const MediaService&) = delete;
  MediaService& operator=(const MediaService&) = delete;

  // "udp://HOST:PORT", the address the unit is bound to.
  std::string url() const;
  void stop() { unit_.stop(); }
  // Where the voice service admits and releases media sessions.
  SfuSignalling& signalling() { return signalling_; }

 private:
  void send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) override {
    signalling_.send_offer(session, user, sdp);
  }
  void session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason reason) override {
    signalling_.session_closed(session, user, reason);
  }

  std::string bind_address_;
  // The unit only calls its listener from the loop, after construction is over, so the
  // signalling may come after it.
  sfu::ForwardingUnit unit_;
  RouterControl control_;
  SfuSignalling signalling_;
};

}  // namespace kavro::voice
