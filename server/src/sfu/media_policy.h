#pragma once

#include <string_view>
#include <vector>

#include "sfu/sdp/session_description.h"

namespace kavro::sfu {

// What the unit accepts and forwards: Opus audio; VP8 and H264 (packetization mode 1) video with
// their retransmission formats; NACK, PLI and FIR feedback. Congestion control feedback
// (transport-cc, goog-remb) and the extensions tied to it or to simulcast are left out: their
// numbering is per transport, so they cannot be passed from one peer to another.
namespace media_policy {

inline constexpr std::string_view kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";

// The offered codecs we accept for a section of `kind`, in the offer's order (its preference),
// with only the feedback we handle. Empty when nothing fits: the section is rejected.
std::vector<sdp::Codec> accept_codecs(std::string_view kind, const std::vector<sdp::Codec>& offered);

// The offered header extensions we keep for `kind`.
std::vector<sdp::HeaderExtension> accept_extensions(std::string_view kind,
                                                    const std::vector<sdp::HeaderExtension>& offered);

// Every extension we offer on a section of `kind` that forwards a track.
const std::vector<std::string_view>& offered_extension_uris(std::string_view kind);

// Same format, whatever the payload type: name, clock, channels and for H264 the packetization
// mode and profile. Retransmission formats compare by the format they repair (see is_rtx).
bool same_format(const sdp::Codec& a, const sdp::Codec& b);
bool is_rtx(const sdp::Codec& c);
// The payload type an rtx format repairs (its apt parameter).
std::optional<std::uint8_t> repaired_type(const sdp::Codec& rtx);

}  // namespace media_policy
}  // namespace kavro::sfu
