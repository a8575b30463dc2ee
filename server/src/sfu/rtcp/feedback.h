#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sfu/rtcp/rtcp_packet.h"

namespace kavro::sfu::rtcp {

// Feedback formats (RFC 4585 section 6, RFC 5104, and the two congestion-control ones).
enum FeedbackFormat : std::uint8_t {
  kNack = 1,          // transport layer: generic NACK
  kTransportCc = 15,  // transport layer: transport-wide congestion control
  kPli = 1,           // payload specific: picture loss indication
  kFir = 4,           // payload specific: full intra request (RFC 5104 4.3.1)
  kAppLayer = 15,     // payload specific: application layer, REMB among them
};

// A transport-layer (RTPFB) or payload-specific (PSFB) feedback message.
struct Feedback {
  std::uint8_t type = kPayloadFeedback;
  std::uint8_t format = kPli;
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  Bytes fci;  // feedback control information

  static std::optional<Feedback> parse(const PacketView& packet);
  void append(Bytes& out) const;

  // REMB is the application-layer message whose FCI begins with "REMB".
  bool is_remb() const;
};

// Generic NACK items (RFC 4585 6.2.1): a lost packet id and a bitmask of the sixteen after it.
struct NackItem {
  std::uint16_t packet_id;
  std::uint16_t lost_bitmask;
};
std::optional<std::vector<NackItem>> parse_nack(ByteView fci);

// FIR entries (RFC 5104 4.3.1.1): the SSRC asked for a key frame, and the request number.
struct FirEntry {
  std::uint32_t ssrc;
  std::uint8_t sequence;
};
std::optional<std::vector<FirEntry>> parse_fir(ByteView fci);
Bytes write_fir(const std::vector<FirEntry>& entries);

}  // namespace kavro::sfu::rtcp
