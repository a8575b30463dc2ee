#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "realtime/namespace.h"
#include "sfu/router.h"
#include "voice/unit_control.h"

namespace kavro::voice {

struct SignallingLimits {
  std::size_t max_description_bytes = 512 * 1024;
  std::size_t max_candidate_bytes = 1024;
  std::size_t max_mid_bytes = 64;
  std::size_t max_ufrag_bytes = 256;  // RFC 8839 section 5.4
  int max_mline_index = 1023;
};

// The forwarding unit's signalling on the voice socket:
//
//   client -> "sfu:offer"  {type: "offer", sdp}      -> "sfu:answer" {type: "answer", sdp}
//   client -> "sfu:answer" {type: "answer", sdp}        (to an offer of the unit)
//   client -> "sfu:ice"    {candidate: {candidate, sdpMid, sdpMLineIndex, usernameFragment}}
//   client -> "sfu:leave"  {}                           ends the user's media session
//   unit   -> "sfu:offer"  {type: "offer", sdp}         when it has new tracks for the user
//
// The events carry no call: a user has at most one media session, opened by admit() (a join
// the voice service accepted) and bound to the user, not the socket, so a reconnected socket
// carries on with it. The unit is told without waiting for it, in the order things happen here,
// so an offer that follows a join reaches the session the join opened; an answer the unit gives
// after the session was left is dropped. Everything is sent to all of the user's voice sockets.
// Events from a user without a session, and malformed ones, are dropped without an answer; none
// is acknowledged.
// The session ends on "sfu:leave" from a socket that took part in it (sent an offer, answer or
// candidate for it: another device of the user that only rang leaves it alone), release() (the
// voice service's leave, which a disconnect of the user's last voice socket brings), or when the
// unit closes it.
class SfuSignalling final : public sfu::Router::Listener {
 public:
  // Registers the "sfu:*" handlers on `nsp`.
  SfuSignalling(realtime::Namespace& nsp, UnitControl& unit, SignallingLimits limits = {});
  SfuSignalling(const SfuSignalling&) = delete;
  SfuSignalling& operator=(const SfuSignalling&) = delete;

  // Opens the user's session in that call, leaving any session the user has in another one.
  void admit(sfu::UserId user, const std::string& call_id);
  // Ends the user's session, if any.
  void release(sfu::UserId user);
  // False when the user has no session.
  bool set_server_muted(sfu::UserId user, bool muted);
  // Told when the unit ended a user's session by itself (consent lost, transport failed).
  void on_session_closed(std::function<void(sfu::UserId)> handler) { on_closed_ = std::move(handler); }
  // Told when a user's session's media path is up.
  void on_session_connected(std::function<void(sfu::UserId)> handler) { on_connected_ = std::move(handler); }

  // sfu::Router::Listener
  void send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) override;
  void session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason reason) override;
  void session_connected(sfu::SessionId session, sfu::UserId user) override;

 private:
  struct Admission {
    sfu::SessionId session = 0;
    std::string call_id;
    std::set<realtime::SocketId> sockets;  // the user's sockets that took part in it
  };

  // The socket's user's session, which the socket now takes part in.
  const Admission* take_part(const realtime::Socket& socket);
  void on_leave(const realtime::Socket& socket);
  void on_offer(realtime::Socket& socket, const realtime::Args& args);
  void on_answer(realtime::Socket& socket, const realtime::Args& args);
  void on_ice(realtime::Socket& socket, const realtime::Args& args);
  void emit_description(sfu::UserId user, std::string_view event, std::string_view type, const std::string& sdp);

  // Whether `session` is still the user's.
  bool current(sfu::UserId user, sfu::SessionId session) const;

  realtime::Namespace& nsp_;
  UnitControl& unit_;
  SignallingLimits limits_;
  sfu::SessionId next_session_ = 1;
  std::map<sfu::UserId, Admission> admissions_;
  std::function<void(sfu::UserId)> on_closed_;
  std::function<void(sfu::UserId)> on_connected_;
};

}  // namespace kavro::voice
