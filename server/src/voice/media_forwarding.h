#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "net/io_loops.h"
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

// The voice service's media: the forwarding unit on its UDP port, on a loop and thread of its own
// so that media never waits behind the chat, and its signalling on the voice socket's namespace,
// on the service's loop like the namespace. Neither loop waits for the other: what the signalling
// asks of the unit is posted to the unit's loop, and what the unit answers or tells the
// signalling is posted back to the service's. Only making and letting go of the unit (the start
// and the end of the service) wait for its loop.
class MediaForwarding final : private sfu::Router::Listener {
 public:
  // Binds the UDP port; throws when it cannot. Everything but the unit runs on `service`.
  MediaForwarding(base::Scheduler& service, realtime::Namespace& nsp, MediaOptions options);
  ~MediaForwarding();
  MediaForwarding(const MediaForwarding&) = delete;
  MediaForwarding& operator=(const MediaForwarding&) = delete;

  // "udp://HOST:PORT", the address the unit is bound to.
  std::string url() const;
  void stop();
  // Where the voice service admits and releases media sessions.
  SfuSignalling& signalling() { return signalling_; }

 private:
  // On the unit's loop: handed to the signalling on the service's loop.
  void send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) override;
  void session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason reason) override;
  void session_connected(sfu::SessionId session, sfu::UserId user) override;
  // Runs `work` on the unit's loop and waits for it: at the start and the end only.
  void run_on_unit(const std::function<void()>& work);
  // Runs `task` on the service's loop, unless this is gone by then.
  void to_service(std::function<void()> task);

  base::Scheduler& service_;
  std::string bind_address_;
  net::IoLoops unit_loop_{1};
  std::uint16_t port_ = 0;  // set as the unit is made
  std::unique_ptr<sfu::ForwardingUnit> unit_;
  RouterControl control_;
  SfuSignalling signalling_;
  // Expires with this object: what the unit posted checks it before touching the signalling.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kavro::voice
