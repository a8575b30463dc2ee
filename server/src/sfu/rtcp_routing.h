#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sfu/byte_io.h"
#include "sfu/peer.h"
#include "sfu/rtcp/receiver_report.h"

namespace kavro::sfu {

// Where the RTCP of one call's peers goes (RFC 3550 section 6, RFC 4585): sender information and
// descriptions on to the receivers of the stream they describe, reception reports, loss and
// key-frame requests back to the one sender they are about, each in the SSRCs of the peer it
// goes to; what describes a receiver's own link stays here. Reads the router's sessions, never
// changes them.
class RtcpRouting {
 public:
  using Peers = std::map<SessionId, std::unique_ptr<Peer>>;
  using Calls = std::map<std::string, std::vector<SessionId>>;  // members in join order

  RtcpRouting(const Peers& peers, const Calls& calls) : peers_(peers), calls_(calls) {}

  // An SRTCP compound from `from`, one compound out to each peer that gets something.
  void route(Peer& from, Bytes packet);
  // A picture loss indication to the sender of a video track, so its receivers start on a key frame.
  void request_key_frame(const TrackSource& source);

 private:
  Peer* find(SessionId session) const;
  const std::vector<SessionId>& members(const std::string& call_id) const;
  template <typename Fn>
  void for_each_receiver(Peer& from, std::uint32_t source_ssrc, Fn&& fn);
  // The source session and SSRC behind one of our outbound SSRCs towards `receiver`.
  std::optional<std::pair<Peer*, std::uint32_t>> source_of(const Peer& receiver, std::uint32_t our_ssrc,
                                                           bool media_only);
  void route_report_blocks(Peer& from, const std::vector<rtcp::ReportBlock>& blocks, std::map<SessionId, Bytes>& out);

  const Peers& peers_;
  const Calls& calls_;
};

}  // namespace kavro::sfu
