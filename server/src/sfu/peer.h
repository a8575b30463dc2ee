#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "sfu/media_section.h"
#include "sfu/peer_transport.h"
#include "sfu/rtp_packet.h"
#include "sfu/sdp/session_description.h"

namespace kavro::sfu {

// A host candidate of the unit: one announced address and the shared port.
struct LocalCandidate {
  std::string address;
  std::uint16_t port = 0;
};

// What a completed negotiation changed, for the router to act on.
struct NegotiationOutcome {
  bool sources_changed = false;      // the tracks this peer sends came or went
  std::vector<TrackSource> started;  // forwarded tracks the client has just accepted
};

// One admitted user's peer connection in one call: its transport and its m= sections. The client
// offers what it sends; the unit offers what it forwards and never yields: while its own offer is
// outstanding a client offer is ignored (the browser rolls its offer back and answers ours).
class Peer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Identity {
    SessionId session = 0;
    UserId user = 0;
    std::string call_id;
  };

  Peer(Identity identity, const DtlsCertificate& certificate, std::vector<LocalCandidate> candidates,
       PeerTransport::Listener& transport_listener, Clock::time_point now);

  SessionId id() const { return identity_.session; }
  UserId user() const { return identity_.user; }
  const std::string& call_id() const { return identity_.call_id; }
  PeerTransport& transport() { return transport_; }
  const PeerTransport& transport() const { return transport_; }

  bool server_muted() const { return server_muted_; }
  void set_server_muted(bool muted) { server_muted_ = muted; }

  // The answer to a client's offer. Refused with offer_ignored while our offer is outstanding, and
  // with bad_description when the offer is malformed or contradicts the sections agreed so far.
  std::error_code answer(const sdp::SessionDescription& offer, Clock::time_point now, sdp::SessionDescription& out,
                         NegotiationOutcome& outcome);

  // Our offer when the tracks we should forward (`wanted`, the other participants' sources)
  // differ from what the client was last told; nullopt when nothing changed, before the client's
  // first offer and while an offer is outstanding.
  std::optional<sdp::SessionDescription> offer(const std::vector<TrackSource>& wanted, Clock::time_point now);
  // The outstanding offer again, with a new version, when it has waited longer than `after`.
  std::optional<sdp::SessionDescription> repeat_offer(Clock::time_point now, Clock::duration after);
  std::error_code apply_answer(const sdp::SessionDescription& answer, NegotiationOutcome& outcome);

  // The source's session has left: stop forwarding its tracks (the next offer says so).
  void drop_source(SessionId source);

  // The tracks this client sends, as offers to the others describe them.
  std::vector<TrackSource> sources() const;

  // The section an incoming packet belongs to, by SSRC, else by its MID extension (learning the
  // SSRC). `rtx` tells whether it arrived on the retransmission SSRC.
  MediaSection* inbound_section(const RtpPacket& packet, bool& rtx);
  const MediaSection* inbound_section(std::uint32_t ssrc, bool& rtx) const;
  MediaSection* outbound_section(SessionId source, std::string_view source_mid);
  const MediaSection* section(std::string_view mid) const;
  bool established() const { return established_; }
  const MediaSection* section_by_our_ssrc(std::uint32_t ssrc, bool& rtx) const;
  std::vector<MediaSection>& sections() { return sections_; }
  const std::vector<MediaSection>& sections() const { return sections_; }

  // The SSRC our own RTCP feedback to this client carries as its sender.
  std::uint32_t feedback_ssrc() const { return feedback_ssrc_; }

 private:
  struct Pending {
    std::vector<MediaSection> sections;
    Clock::time_point sent_at;
  };

  std::error_code check_transport(const sdp::SessionDescription& d, const sdp::MediaSection& tagged) const;
  void apply_offered(MediaSection& s, const sdp::MediaSection& offered, bool bundled);
  sdp::SessionDescription describe(const std::vector<MediaSection>& sections, bool offer);
  sdp::MediaSection describe_section(const MediaSection& s, bool send, bool receive) const;
  std::vector<sdp::Codec> codecs_for(const TrackSource& source, const std::vector<MediaSection>& sections) const;
  std::vector<sdp::HeaderExtension> extensions_for(const std::string& kind,
                                                   const std::vector<MediaSection>& sections) const;
  std::uint32_t new_ssrc(const std::vector<MediaSection>& sections) const;
  void remember_client_description(const sdp::SessionDescription& d);
  void update_mid_extension();

  Identity identity_;
  std::vector<LocalCandidate> candidates_;
  const Fingerprint local_fingerprint_;
  PeerTransport transport_;
  std::vector<MediaSection> sections_;
  std::optional<Pending> pending_;
  std::set<SessionId> dropped_while_pending_;
  bool established_ = false;  // the client's first offer has been answered
  bool server_muted_ = false;
  std::uint64_t session_id_;
  std::uint64_t version_ = 0;
  std::uint32_t feedback_ssrc_;
  std::uint8_t mid_extension_id_ = 0;
  // Every payload type and extension id the client has used in any description: ours must not
  // collide with them within the bundle.
  std::vector<sdp::Codec> client_codecs_;
  std::vector<sdp::HeaderExtension> client_extensions_;
};

}  // namespace kavro::sfu
