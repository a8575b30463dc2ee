#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sfu/dtls_certificate.h"
#include "sfu/ice_credentials.h"

namespace kavro::sfu::sdp {

enum class Direction { sendrecv, sendonly, recvonly, inactive };

std::string_view to_string(Direction d);
inline bool sends(Direction d) { return d == Direction::sendrecv || d == Direction::sendonly; }
inline bool receives(Direction d) { return d == Direction::sendrecv || d == Direction::recvonly; }
Direction make_direction(bool send, bool receive);

// One payload type of an RTP section: a=rtpmap, a=fmtp and a=rtcp-fb together.
struct Codec {
  std::uint8_t payload_type = 0;
  std::string name;  // as written: "opus", "VP8", "H264", "rtx"
  std::uint32_t clock_rate = 0;
  std::uint8_t channels = 0;  // 0 when the rtpmap names none
  std::string fmtp;           // the parameters as written, "" when absent
  std::vector<std::string> feedback;

  // The value of one "key=value" fmtp parameter.
  std::optional<std::string> parameter(std::string_view key) const;
  bool operator==(const Codec&) const = default;
};

struct HeaderExtension {
  std::uint8_t id = 0;
  std::string uri;
  bool operator==(const HeaderExtension&) const = default;
};

struct Msid {
  std::string stream;
  std::string track;
  bool operator==(const Msid&) const = default;
};

// An SSRC of the section's sender with what its a=ssrc lines say about it (RFC 5576).
struct Ssrc {
  std::uint32_t id = 0;
  std::string cname;
  std::optional<Msid> msid;
  bool operator==(const Ssrc&) const = default;
};

struct SsrcGroup {
  std::string semantics;  // "FID" pairs a media SSRC with its retransmission SSRC
  std::vector<std::uint32_t> ssrcs;
  bool operator==(const SsrcGroup&) const = default;
};

// One m= section with the attributes that WebRTC uses; others are not kept.
struct MediaSection {
  std::string kind;  // "audio", "video", "application", ...
  std::uint16_t port = 9;
  std::string protocol = "UDP/TLS/RTP/SAVPF";
  std::vector<std::string> formats;  // the m= line's formats; for RTP, the codecs' types in order
  std::string connection = "IN IP4 0.0.0.0";
  std::string mid;
  Direction direction = Direction::sendrecv;
  bool rtcp_mux = false;
  bool rtcp_rsize = false;
  std::optional<IceCredentials> ice;
  std::optional<Fingerprint> fingerprint;
  std::string setup;  // "actpass", "active", "passive", or "" when absent
  std::vector<Codec> codecs;
  std::vector<HeaderExtension> extensions;
  std::optional<Msid> msid;
  std::vector<Ssrc> ssrcs;
  std::vector<SsrcGroup> ssrc_groups;
  std::vector<std::string> candidates;  // a=candidate values
  bool end_of_candidates = false;

  bool rejected() const { return port == 0; }
  bool is_rtp() const { return protocol.find("RTP/") != std::string::npos; }
  const Codec* codec(std::uint8_t payload_type) const;
  bool operator==(const MediaSection&) const = default;
};

struct SessionDescription {
  std::uint64_t session_id = 0;
  std::uint64_t session_version = 0;
  std::string origin_address = "127.0.0.1";
  bool ice_lite = false;
  bool extmap_allow_mixed = false;
  std::vector<std::string> bundle;  // mids of the first BUNDLE group
  std::optional<IceCredentials> ice;
  std::optional<Fingerprint> fingerprint;
  std::string setup;
  std::vector<MediaSection> media;

  // Session-level values apply to every section that does not give its own.
  std::optional<IceCredentials> ice_of(const MediaSection& m) const { return m.ice ? m.ice : ice; }
  std::optional<Fingerprint> fingerprint_of(const MediaSection& m) const {
    return m.fingerprint ? m.fingerprint : fingerprint;
  }
  std::string_view setup_of(const MediaSection& m) const { return m.setup.empty() ? setup : m.setup; }
  bool operator==(const SessionDescription&) const = default;
};

struct ParseLimits {
  std::size_t max_lines = 20000;
  std::size_t max_sections = 256;
};

// Parses a description as browsers write them (RFC 8866 with the attributes of RFC 8829);
// nullopt with a reason in `error` when a line is malformed.
std::optional<SessionDescription> parse(std::string_view text, std::string* error = nullptr,
                                        const ParseLimits& limits = {});

// Writes with CRLF line ends, in the order browsers expect.
std::string write(const SessionDescription& description);

}  // namespace kavro::sfu::sdp
