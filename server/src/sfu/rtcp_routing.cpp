#include "sfu/rtcp_routing.h"

#include "sfu/rtcp/bye.h"
#include "sfu/rtcp/feedback.h"
#include "sfu/rtcp/sdes.h"
#include "sfu/rtcp/sender_report.h"

namespace kavro::sfu {
namespace {

std::string cname_of(UserId user) { return "kavro-" + std::to_string(user); }

}  // namespace

Peer* RtcpRouting::find(SessionId session) const {
  const auto it = peers_.find(session);
  return it == peers_.end() ? nullptr : it->second.get();
}

const std::vector<SessionId>& RtcpRouting::members(const std::string& call_id) const {
  static const std::vector<SessionId> kNobody;
  const auto it = calls_.find(call_id);
  return it == calls_.end() ? kNobody : it->second;
}

template <typename Fn>
void RtcpRouting::for_each_receiver(Peer& from, std::uint32_t source_ssrc, Fn&& fn) {
  bool rtx = false;
  const MediaSection* section = from.inbound_section(source_ssrc, rtx);
  if (!section) return;
  for (const auto id : members(from.call_id())) {
    if (id == from.id()) continue;
    Peer* to = find(id);
    const MediaSection* out = to ? to->outbound_section(from.id(), section->mid) : nullptr;
    if (!out || !out->outbound->active) continue;
    const std::uint32_t ours = rtx ? out->outbound->rtx_ssrc : out->outbound->media_ssrc;
    if (ours != 0) fn(*to, ours);
  }
}

std::optional<std::pair<Peer*, std::uint32_t>> RtcpRouting::source_of(const Peer& receiver, std::uint32_t our_ssrc,
                                                                      bool media_only) {
  bool rtx = false;
  const MediaSection* out = receiver.section_by_our_ssrc(our_ssrc, rtx);
  if (!out) return std::nullopt;
  Peer* source = find(out->outbound->source.session);
  const MediaSection* in = source ? source->section(out->outbound->source.mid) : nullptr;
  if (!in || !in->inbound) return std::nullopt;
  const std::uint32_t ssrc = rtx && !media_only ? in->inbound->rtx_ssrc : in->inbound->media_ssrc;
  if (ssrc == 0) return std::nullopt;
  return std::pair{source, ssrc};
}

void RtcpRouting::route(Peer& from, Bytes packet) {
  if (!from.transport().unprotect_rtcp(packet)) return;
  const auto packets = rtcp::split_compound(packet);
  if (!packets) return;

  // One compound per peer that gets something.
  std::map<SessionId, Bytes> out;
  for (const auto& p : *packets) {
    switch (p.type) {
      case rtcp::kSenderReport:
        if (const auto sr = rtcp::SenderReport::parse(p)) {
          // Sender information goes on to the receivers of that stream; the sender's own
          // reception reports go back to the senders they are about.
          for_each_receiver(from, sr->sender_ssrc, [&](Peer& to, std::uint32_t ours) {
            rtcp::SenderReport copy = *sr;
            copy.sender_ssrc = ours;
            copy.blocks.clear();
            copy.append(out[to.id()]);
          });
          route_report_blocks(from, sr->blocks, out);
        }
        break;
      case rtcp::kReceiverReport:
        if (const auto rr = rtcp::ReceiverReport::parse(p)) route_report_blocks(from, rr->blocks, out);
        break;
      case rtcp::kSourceDescription:
        if (const auto sdes = rtcp::SourceDescription::parse(p)) {
          for (const auto& chunk : sdes->chunks) {
            for_each_receiver(from, chunk.ssrc, [&](Peer& to, std::uint32_t ours) {
              rtcp::SourceDescription{{{ours, cname_of(from.user())}}}.append(out[to.id()]);
            });
          }
        }
        break;
      case rtcp::kBye:
        if (const auto bye = rtcp::Bye::parse(p)) {
          for (const auto ssrc : bye->ssrcs) {
            for_each_receiver(from, ssrc,
                              [&](Peer& to, std::uint32_t ours) { rtcp::Bye{{ours}}.append(out[to.id()]); });
          }
        }
        break;
      case rtcp::kRtpFeedback:
      case rtcp::kPayloadFeedback: {
        auto feedback = rtcp::Feedback::parse(p);
        if (!feedback) break;
        const bool nack =
            feedback->type == rtcp::kRtpFeedback && feedback->format == rtcp::kNack && rtcp::parse_nack(feedback->fci);
        const bool pli = feedback->type == rtcp::kPayloadFeedback && feedback->format == rtcp::kPli;
        if (nack || pli) {
          // Loss and key-frame requests go to the one sender of that stream, in its SSRCs.
          if (const auto source = source_of(from, feedback->media_ssrc, true)) {
            feedback->sender_ssrc = source->first->feedback_ssrc();
            feedback->media_ssrc = source->second;
            feedback->append(out[source->first->id()]);
          }
        } else if (feedback->type == rtcp::kPayloadFeedback && feedback->format == rtcp::kFir) {
          const auto entries = rtcp::parse_fir(feedback->fci);
          if (!entries) break;
          std::map<Peer*, std::vector<rtcp::FirEntry>> by_source;
          for (const auto& entry : *entries) {
            if (const auto source = source_of(from, entry.ssrc, true)) {
              by_source[source->first].push_back({source->second, entry.sequence});
            }
          }
          for (const auto& [source, mapped] : by_source) {
            rtcp::Feedback fir{rtcp::kPayloadFeedback, rtcp::kFir, source->feedback_ssrc(), 0, rtcp::write_fir(mapped)};
            fir.append(out[source->id()]);
          }
        }
        // REMB, transport-wide feedback and the rest describe the receiver's own link: dropped.
        break;
      }
      default:
        break;  // APP, XR
    }
  }
  for (auto& [id, compound] : out) {
    if (Peer* to = find(id)) to->transport().send_rtcp(std::move(compound));
  }
}

void RtcpRouting::route_report_blocks(Peer& from, const std::vector<rtcp::ReportBlock>& blocks,
                                      std::map<SessionId, Bytes>& out) {
  std::map<Peer*, std::vector<rtcp::ReportBlock>> by_source;
  for (auto block : blocks) {
    if (const auto source = source_of(from, block.ssrc, false)) {
      block.ssrc = source->second;
      by_source[source->first].push_back(block);
    }
  }
  for (auto& [source, mapped] : by_source) {
    if (mapped.size() > 31) mapped.resize(31);  // the count field has five bits
    rtcp::ReceiverReport{source->feedback_ssrc(), std::move(mapped)}.append(out[source->id()]);
  }
}

void RtcpRouting::request_key_frame(const TrackSource& source) {
  if (source.kind != "video") return;
  Peer* sender = find(source.session);
  const MediaSection* section = sender ? sender->section(source.mid) : nullptr;
  if (!section || !section->inbound || section->inbound->media_ssrc == 0 || !sender->transport().connected()) return;
  Bytes pli;
  rtcp::Feedback{rtcp::kPayloadFeedback, rtcp::kPli, sender->feedback_ssrc(), section->inbound->media_ssrc, {}}.append(
      pli);
  sender->transport().send_rtcp(std::move(pli));
}

}  // namespace kavro::sfu
