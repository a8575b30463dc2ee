#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfu/sdp/session_description.h"

namespace kavro::sfu {

using SessionId = std::uint64_t;
using UserId = std::int64_t;

// A track a participant sends us, as the call offers it to everyone else.
struct TrackSource {
  SessionId session = 0;
  UserId user = 0;
  std::string mid;                 // the section it arrives on, in the sender's session
  std::string kind;                // "audio" or "video"
  std::vector<sdp::Codec> codecs;  // as negotiated with the sender
};

// What the client sends on a section.
struct InboundTrack {
  std::uint32_t media_ssrc = 0;  // 0 until signalled or learnt from the MID extension
  std::uint32_t rtx_ssrc = 0;
  bool operator==(const InboundTrack&) const = default;
};

// How packets of a source section are rewritten for one receiving section.
struct ForwardingMap {
  std::array<std::int16_t, 128> payload_types;    // -1: the receiver did not take that format
  std::array<std::uint8_t, 256> extension_ids{};  // 0: dropped
  std::uint8_t mid_id = 0;

  ForwardingMap() { payload_types.fill(-1); }
};

// What the unit forwards to the client on a section: one source for the section's lifetime.
struct OutboundTrack {
  TrackSource source;
  std::uint32_t media_ssrc = 0;
  std::uint32_t rtx_ssrc = 0;  // 0 when no retransmission format was offered
  std::string track_id;
  bool active = false;  // the client's answer accepted it
  ForwardingMap map;
};

// One m= section of a peer connection as both sides last agreed it. Sections are never removed
// (descriptions keep every m= line); a section the unit made that no longer forwards anything
// can carry another track later.
struct MediaSection {
  std::string mid;
  std::string kind;
  std::string protocol;
  std::vector<std::string> formats;  // of a rejected section, echoed as offered
  bool rejected = false;
  bool unit_created = false;
  std::vector<sdp::Codec> codecs;
  std::vector<sdp::HeaderExtension> extensions;
  std::optional<InboundTrack> inbound;
  std::optional<OutboundTrack> outbound;
  // Whether the last completed negotiation told the client that we send here.
  bool announced_send = false;

  bool client_sends() const { return inbound.has_value(); }
  std::uint8_t extension_id(std::string_view uri) const;
  const sdp::Codec* codec(std::uint8_t payload_type) const;
};

// The map from a source section to a receiving one: payload types by format (retransmission
// formats through the format they repair), extensions by URI, the MID extension set anew.
ForwardingMap build_forwarding_map(const MediaSection& source, const MediaSection& receiver);

}  // namespace kavro::sfu
