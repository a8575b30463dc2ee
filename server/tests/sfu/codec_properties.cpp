#include "codec_properties.h"

#include <array>

#include "sfu/rtcp/bye.h"
#include "sfu/rtcp/feedback.h"
#include "sfu/rtcp/receiver_report.h"
#include "sfu/rtcp/sdes.h"
#include "sfu/rtcp/sender_report.h"
#include "sfu/rtp_packet.h"
#include "sfu/sdp/session_description.h"
#include "sfu/stun_message.h"

namespace kavro::sfu::testing {
namespace {

bool same_block(const rtcp::ReportBlock& a, const rtcp::ReportBlock& b) {
  return a.ssrc == b.ssrc && a.fraction_lost == b.fraction_lost && a.cumulative_lost == b.cumulative_lost &&
         a.highest_sequence == b.highest_sequence && a.jitter == b.jitter &&
         a.last_sender_report == b.last_sender_report &&
         a.delay_since_last_sender_report == b.delay_since_last_sender_report;
}

bool same_blocks(const std::vector<rtcp::ReportBlock>& a, const std::vector<rtcp::ReportBlock>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_block);
}

template <typename T>
std::optional<T> reread(const T& value) {
  Bytes out;
  value.append(out);
  const auto packets = rtcp::split_compound(out);
  if (!packets || packets->size() != 1) return std::nullopt;
  return T::parse((*packets)[0]);
}

}  // namespace

bool stun_keeps_its_word(ByteView data) {
  const auto m = StunMessage::parse(data);
  if (!m) return true;
  m->check_integrity("key");
  m->check_fingerprint();
  const auto username = m->username();
  const auto address = m->xor_mapped_address();
  // What we write from the parsed values reads back the same, with valid checks.
  StunWriter w(m->method() & 0x0FFF, m->message_class(), m->transaction_id());
  if (username) w.add_string(stun::kUsername, username->substr(0, 512));
  if (address) w.add_xor_mapped_address(*address);
  const auto back = StunMessage::parse(w.finish(std::string_view("key"), true));
  return back && back->check_integrity("key") && back->check_fingerprint() &&
         back->transaction_id() == m->transaction_id() && back->message_class() == m->message_class() &&
         back->method() == (m->method() & 0x0FFF) && back->xor_mapped_address() == address &&
         (!username || back->username() == username->substr(0, 512));
}

bool rtp_rewrites_faithfully(ByteView data) {
  const auto p = RtpPacket::parse(data);
  if (!p) return true;
  std::array<std::uint8_t, 256> identity{};
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i);
  const Bytes out = p->rewritten({0x01020304, 96, &identity, 0, {}});
  const auto back = RtpPacket::parse(out);
  if (!back || back->ssrc() != 0x01020304 || back->payload_type() != 96 || back->marker() != p->marker() ||
      back->sequence_number() != p->sequence_number() || back->timestamp() != p->timestamp() ||
      !std::equal(back->body().begin(), back->body().end(), p->body().begin(), p->body().end())) {
    return false;
  }
  // Elements that fit the one-byte form survive in order; the others are dropped.
  std::vector<RtpPacket::Extension> kept;
  for (const auto& e : p->extensions()) {
    if (e.id >= 1 && e.id <= 14 && !e.value.empty() && e.value.size() <= 16) kept.push_back(e);
  }
  return std::equal(kept.begin(), kept.end(), back->extensions().begin(), back->extensions().end(),
                    [](const auto& a, const auto& b) {
                      return a.id == b.id && std::equal(a.value.begin(), a.value.end(), b.value.begin(), b.value.end());
                    });
}

bool rtcp_round_trips(ByteView data) {
  const auto packets = rtcp::split_compound(data);
  if (!packets) return true;
  for (const auto& p : *packets) {
    if (const auto sr = rtcp::SenderReport::parse(p)) {
      const auto back = reread(*sr);
      if (!back || back->sender_ssrc != sr->sender_ssrc || back->ntp_timestamp != sr->ntp_timestamp ||
          back->rtp_timestamp != sr->rtp_timestamp || back->packet_count != sr->packet_count ||
          back->octet_count != sr->octet_count || !same_blocks(back->blocks, sr->blocks)) {
        return false;
      }
    }
    if (const auto rr = rtcp::ReceiverReport::parse(p)) {
      const auto back = reread(*rr);
      if (!back || back->sender_ssrc != rr->sender_ssrc || !same_blocks(back->blocks, rr->blocks)) return false;
    }
    if (const auto sdes = rtcp::SourceDescription::parse(p)) {
      const auto back = reread(*sdes);
      if (!back || back->chunks.size() != sdes->chunks.size()) return false;
      for (std::size_t i = 0; i < sdes->chunks.size(); ++i) {
        if (back->chunks[i].ssrc != sdes->chunks[i].ssrc || back->chunks[i].cname != sdes->chunks[i].cname)
          return false;
      }
    }
    if (const auto bye = rtcp::Bye::parse(p)) {
      const auto back = reread(*bye);
      if (!back || back->ssrcs != bye->ssrcs) return false;
    }
    if (const auto f = rtcp::Feedback::parse(p)) {
      const auto back = reread(*f);
      Bytes padded = f->fci;
      while (padded.size() % 4) padded.push_back(0);
      if (!back || back->type != f->type || back->format != f->format || back->sender_ssrc != f->sender_ssrc ||
          back->media_ssrc != f->media_ssrc || back->fci != padded) {
        return false;
      }
      if (const auto fir = rtcp::parse_fir(f->fci); fir && rtcp::write_fir(*fir).size() != f->fci.size()) return false;
      rtcp::parse_nack(f->fci);
      f->is_remb();
    }
  }
  return true;
}

bool sdp_round_trips(std::string_view text) {
  const auto first = sdp::parse(text);
  if (!first) return true;
  const auto second = sdp::parse(sdp::write(*first));
  return second && *second == *first;
}

}  // namespace kavro::sfu::testing
