#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "sfu/dtls_certificate.h"
#include "sfu/offer_schedule.h"
#include "sfu/peer.h"
#include "sfu/rtcp_routing.h"

namespace kavro::sfu {

struct RouterOptions {
  // Host candidates: the addresses browsers are told to reach the unit at, on its one port.
  std::vector<std::string> announced_addresses{"127.0.0.1"};
  // No valid Binding request for this long ends a session (RFC 7675 suggests 30 s).
  std::chrono::milliseconds consent_timeout{30'000};
  // An offer of ours still unanswered after this long is sent again (a lost signalling message).
  std::chrono::milliseconds offer_repeat{5'000};
  std::size_t max_description_bytes = 512 * 1024;
};

enum class CloseReason {
  consent_expired,   // no valid ICE check for the consent time-out
  transport_failed,  // DTLS failed, the certificate did not match, or the browser closed it
};

// The result of a client's offer: the answer to send back as "sfu:answer", or why there is none.
struct AnswerResult {
  std::error_code error;
  std::string sdp;
};

// A remote candidate as the browser's candidate-initialisation form carries it.
struct IceCandidateInit {
  std::string candidate;
  std::string sdp_mid;
  std::optional<int> sdp_mline_index;
  std::string username_fragment;
};

// The forwarding unit's state: calls, their admitted sessions with one peer connection each,
// and the routing of every packet that arrives on the shared port. Each participant's media
// goes to every other participant of the same call; a server-muted participant's audio goes
// nowhere. All calls come from one thread (the io_context's); the listener is never called from
// inside on_offer or on_answer, so an answer always goes out before the offer that follows it.
class Router : private PeerTransport::Listener {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = boost::asio::ip::udp::endpoint;

  // What the unit asks of the signalling layer.
  class Listener {
   public:
    // Send "sfu:offer" {type: "offer", sdp} to the user of the session.
    virtual void send_offer(SessionId session, UserId user, const std::string& sdp) = 0;
    // The unit ended the session by itself; it is no longer admitted.
    virtual void session_closed(SessionId session, UserId user, CloseReason reason) = 0;
    // The session's transport is up (DTLS done): media can flow.
    virtual void session_connected(SessionId session, UserId user) = 0;

   protected:
    ~Listener() = default;
  };

  // Where datagrams go out (the UDP socket, or a test's capture).
  class Sender {
   public:
    virtual void send_datagram(ByteView datagram, const Endpoint& to) = 0;

   protected:
    ~Sender() = default;
  };

  Router(boost::asio::any_io_executor executor, Sender& sender, Listener& listener, std::uint16_t port,
         RouterOptions options = {}, std::function<Clock::time_point()> clock = &Clock::now);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Signalling. A session exists from admit until leave (or until the unit closes it); every
  // other call with an unknown session is refused with not_admitted and changes nothing.

  // Admits a user to a call under the signalling's id for the session. Refused (false, nothing
  // changes) when the id is taken or the user already has a session in that call: a reconnected
  // socket carries on with the session it had.
  bool admit(SessionId session, const std::string& call_id, UserId user);
  AnswerResult on_offer(SessionId session, std::string_view sdp);
  std::error_code on_answer(SessionId session, std::string_view sdp);
  // Checked and otherwise unused: as ICE-lite agent the unit learns addresses from checks.
  std::error_code on_remote_candidate(SessionId session, const IceCandidateInit& candidate);
  // "sfu:leave", leaving the call, or a disconnect: the peer is torn down and the others stop
  // receiving its tracks.
  void leave(SessionId session);
  void end_call(const std::string& call_id);
  void set_server_muted(SessionId session, bool muted);
  bool admitted(SessionId session) const { return peers_.contains(session); }
  std::optional<SessionId> session_of(const std::string& call_id, UserId user) const;

  // Transport.
  void on_datagram(ByteView datagram, const Endpoint& from);
  // Housekeeping, every few hundred milliseconds: consent, DTLS retransmission, repeated offers.
  void tick();

  const Fingerprint& fingerprint() const { return certificate_.fingerprint(); }

 private:
  void send_datagram(ByteView datagram, const Endpoint& to) override { sender_.send_datagram(datagram, to); }
  void on_transport_connected(SessionId session) override;
  void on_transport_failed(SessionId session, std::string_view reason) override;

  Peer* find(SessionId session);
  void handle_stun(ByteView datagram, const Endpoint& from);
  void forward_rtp(Peer& from, Bytes packet);
  void after_negotiation(Peer& peer, const NegotiationOutcome& outcome);
  void refresh_forwarding(const std::string& call_id);
  std::vector<TrackSource> wanted_by(const Peer& peer);
  void send_offer(SessionId session);
  void update_ufrag(Peer& peer, const std::string& old_ufrag);
  void remove_peer(SessionId session);
  void close_later(SessionId session, CloseReason reason);
  void reap();
  void log(std::string_view text);

  boost::asio::any_io_executor executor_;
  Sender& sender_;
  Listener& listener_;
  RouterOptions options_;
  std::function<Clock::time_point()> clock_;
  DtlsCertificate certificate_;
  std::vector<LocalCandidate> candidates_;

  RtcpRouting::Peers peers_;
  RtcpRouting::Calls calls_;
  std::map<std::pair<std::string, UserId>, SessionId> by_user_;
  std::unordered_map<std::string, SessionId> by_ufrag_;
  std::map<Endpoint, SessionId> by_address_;

  RtcpRouting rtcp_{peers_, calls_};
  OfferSchedule offers_;
  std::vector<std::pair<SessionId, CloseReason>> closing_;

  Clock::time_point log_window_{};
  int log_lines_ = 0;
};

}  // namespace kavro::sfu
