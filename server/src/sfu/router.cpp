#include "sfu/router.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <iostream>
#include <tuple>

#include "sfu/rtcp/bye.h"
#include "sfu/rtcp/feedback.h"
#include "sfu/rtcp/sdes.h"
#include "sfu/rtcp/sender_report.h"
#include "sfu/sfu_error.h"
#include "sfu/stun_message.h"

namespace kavro::sfu {
namespace {

constexpr int kLogLinesPerSecond = 20;

std::string cname_of(UserId user) { return "kavro-" + std::to_string(user); }

// RFC 7983 section 7: the first byte tells STUN, DTLS and SRTP apart on one port.
enum class Demux { stun, dtls, srtp, other };
Demux classify(std::uint8_t first) {
  if (first <= 3) return Demux::stun;
  if (first >= 20 && first <= 63) return Demux::dtls;
  if (first >= 128 && first <= 191) return Demux::srtp;
  return Demux::other;
}

}  // namespace

Router::Router(boost::asio::any_io_executor executor, Sender& sender, Listener& listener, std::uint16_t port,
               RouterOptions options, std::function<Clock::time_point()> clock)
    : executor_(std::move(executor)),
      sender_(sender),
      listener_(listener),
      options_(std::move(options)),
      clock_(std::move(clock)),
      certificate_(DtlsCertificate::generate()) {
  if (options_.announced_addresses.empty()) options_.announced_addresses.push_back("127.0.0.1");
  for (const auto& address : options_.announced_addresses) candidates_.push_back({address, port});
}

Router::~Router() = default;

Peer* Router::find(SessionId session) {
  const auto it = peers_.find(session);
  return it == peers_.end() ? nullptr : it->second.get();
}

std::optional<SessionId> Router::session_of(const std::string& call_id, UserId user) const {
  const auto it = by_user_.find({call_id, user});
  if (it == by_user_.end()) return std::nullopt;
  return it->second;
}

SessionId Router::admit(const std::string& call_id, UserId user) {
  if (const auto existing = session_of(call_id, user)) return *existing;
  const SessionId id = next_session_++;
  PeerTransport::Listener& transport_listener = *this;
  auto peer = std::make_unique<Peer>(Peer::Identity{id, user, call_id}, certificate_, candidates_, transport_listener,
                                     clock_());
  by_ufrag_[peer->transport().ice().local().ufrag] = id;
  peers_.emplace(id, std::move(peer));
  calls_[call_id].push_back(id);
  by_user_[{call_id, user}] = id;
  return id;
}

AnswerResult Router::on_offer(SessionId session, std::string_view text) {
  Peer* peer = find(session);
  if (!peer) return {SfuError::not_admitted, {}};
  std::string why;
  const auto offer = text.size() <= options_.max_description_bytes ? sdp::parse(text, &why) : std::nullopt;
  if (!offer) {
    log("offer of session " + std::to_string(session) + " refused: " + (why.empty() ? "too large" : why));
    return {SfuError::bad_description, {}};
  }
  const std::string old_ufrag = peer->transport().ice().local().ufrag;
  sdp::SessionDescription answer;
  NegotiationOutcome outcome;
  if (const auto ec = peer->answer(*offer, clock_(), answer, outcome)) {
    if (ec != SfuError::offer_ignored) log("offer of session " + std::to_string(session) + " refused: " + ec.message());
    return {ec, {}};
  }
  update_ufrag(*peer, old_ufrag);
  after_negotiation(*peer, outcome);
  return {{}, sdp::write(answer)};
}

std::error_code Router::on_answer(SessionId session, std::string_view text) {
  Peer* peer = find(session);
  if (!peer) return SfuError::not_admitted;
  std::string why;
  const auto answer = text.size() <= options_.max_description_bytes ? sdp::parse(text, &why) : std::nullopt;
  if (!answer) {
    log("answer of session " + std::to_string(session) + " refused: " + (why.empty() ? "too large" : why));
    return SfuError::bad_description;
  }
  NegotiationOutcome outcome;
  if (const auto ec = peer->apply_answer(*answer, outcome)) {
    log("answer of session " + std::to_string(session) + " refused: " + ec.message());
    return ec;
  }
  after_negotiation(*peer, outcome);
  return {};
}

std::error_code Router::on_remote_candidate(SessionId session, const IceCandidateInit& candidate) {
  Peer* peer = find(session);
  if (!peer) return SfuError::not_admitted;
  if (candidate.candidate.empty()) return {};  // the end of candidates
  // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
  std::string_view text = candidate.candidate;
  if (text.starts_with("a=")) text.remove_prefix(2);
  if (!text.starts_with("candidate:") || text.size() > 1024) return SfuError::bad_candidate;
  std::size_t fields = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = text.find(' ', at);
    if (next != at) ++fields;
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  if (fields < 8) return SfuError::bad_candidate;
  const auto& remote = peer->transport().ice().remote();
  if (!candidate.username_fragment.empty() && (!remote || remote->ufrag != candidate.username_fragment)) {
    return SfuError::bad_candidate;  // from before an ICE restart
  }
  return {};
}

void Router::leave(SessionId session) { remove_peer(session); }

void Router::end_call(const std::string& call_id) {
  const auto it = calls_.find(call_id);
  if (it == calls_.end()) return;
  const auto members = it->second;
  for (const auto id : members) remove_peer(id);
}

void Router::set_server_muted(SessionId session, bool muted) {
  if (Peer* peer = find(session)) peer->set_server_muted(muted);
}

void Router::update_ufrag(Peer& peer, const std::string& old_ufrag) {
  const std::string& now = peer.transport().ice().local().ufrag;
  if (now == old_ufrag) return;
  by_ufrag_.erase(old_ufrag);
  by_ufrag_[now] = peer.id();
}

void Router::after_negotiation(Peer& peer, const NegotiationOutcome& outcome) {
  refresh_forwarding(peer.call_id());
  for (const auto& source : outcome.started) request_key_frame(source);
  if (outcome.sources_changed) {
    for (const auto id : calls_[peer.call_id()]) {
      if (id != peer.id()) schedule_offer(id);
    }
  }
  // The newcomer gets what the others already send, and a deferred change goes out now.
  schedule_offer(peer.id());
}

void Router::refresh_forwarding(const std::string& call_id) {
  for (const auto id : calls_[call_id]) {
    Peer* receiver = find(id);
    if (!receiver) continue;
    for (auto& s : receiver->sections()) {
      if (!s.outbound) continue;
      Peer* source = find(s.outbound->source.session);
      const MediaSection* from = source ? source->section(s.outbound->source.mid) : nullptr;
      s.outbound->map = from ? build_forwarding_map(*from, s) : ForwardingMap{};
    }
  }
}

std::vector<TrackSource> Router::wanted_by(const Peer& peer) {
  std::vector<TrackSource> wanted;
  for (const auto id : calls_[peer.call_id()]) {
    if (id == peer.id()) continue;
    if (const Peer* other = find(id)) {
      auto sources = other->sources();
      wanted.insert(wanted.end(), sources.begin(), sources.end());
    }
  }
  return wanted;
}

void Router::schedule_offer(SessionId session) {
  offers_due_.insert(session);
  if (offers_posted_) return;
  offers_posted_ = true;
  boost::asio::post(executor_, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) send_offers();
  });
}

void Router::send_offers() {
  offers_posted_ = false;
  const auto due = std::move(offers_due_);
  offers_due_.clear();
  for (const auto id : due) {
    Peer* peer = find(id);
    if (!peer) continue;
    if (const auto offer = peer->offer(wanted_by(*peer), clock_())) {
      listener_.send_offer(id, peer->user(), sdp::write(*offer));
    }
  }
}

void Router::remove_peer(SessionId session) {
  const auto it = peers_.find(session);
  if (it == peers_.end()) return;
  Peer& peer = *it->second;
  peer.transport().close();
  by_ufrag_.erase(peer.transport().ice().local().ufrag);
  std::erase_if(by_address_, [&](const auto& entry) { return entry.second == session; });
  by_user_.erase({peer.call_id(), peer.user()});
  offers_due_.erase(session);
  const std::string call_id = peer.call_id();
  auto& members = calls_[call_id];
  std::erase(members, session);
  for (const auto id : members) {
    if (Peer* other = find(id)) {
      other->drop_source(session);
      schedule_offer(id);
    }
  }
  if (members.empty()) calls_.erase(call_id);
  peers_.erase(it);
}

void Router::close_later(SessionId session, CloseReason reason) {
  const bool queued = std::any_of(closing_.begin(), closing_.end(), [&](const auto& c) { return c.first == session; });
  if (!queued) closing_.emplace_back(session, reason);
}

void Router::reap() {
  while (!closing_.empty()) {
    const auto [session, reason] = closing_.back();
    closing_.pop_back();
    Peer* peer = find(session);
    if (!peer) continue;
    const UserId user = peer->user();
    remove_peer(session);
    listener_.session_closed(session, user, reason);
  }
}

void Router::tick() {
  const auto now = clock_();
  // The listener is called after the walk: it may leave sessions while we call it.
  std::vector<std::tuple<SessionId, UserId, std::string>> repeated;
  for (auto& [id, peer] : peers_) {
    peer->transport().poll_dtls();
    if (peer->established() && peer->transport().ice().consent_expired(now, options_.consent_timeout)) {
      log("session " + std::to_string(id) + " closed: no ICE consent");
      close_later(id, CloseReason::consent_expired);
      continue;
    }
    if (const auto again = peer->repeat_offer(now, options_.offer_repeat)) {
      repeated.emplace_back(id, peer->user(), sdp::write(*again));
    }
  }
  for (const auto& [id, user, sdp] : repeated) {
    if (admitted(id)) listener_.send_offer(id, user, sdp);
  }
  reap();
}

void Router::on_transport_connected(SessionId session) {
  // Each forwarded video starts on a key frame.
  Peer* peer = find(session);
  if (!peer) return;
  listener_.session_connected(session, peer->user());
  for (const auto& s : peer->sections()) {
    if (s.outbound && s.outbound->active) request_key_frame(s.outbound->source);
  }
  for (const auto& source : peer->sources()) {
    for (const auto id : calls_[peer->call_id()]) {
      Peer* other = find(id);
      const MediaSection* out = other ? other->outbound_section(session, source.mid) : nullptr;
      if (out && out->outbound->active) {
        request_key_frame(source);
        break;
      }
    }
  }
}

void Router::on_transport_failed(SessionId session, std::string_view reason) {
  log("session " + std::to_string(session) + " transport failed: " + std::string(reason));
  close_later(session, CloseReason::transport_failed);
}

void Router::on_datagram(ByteView datagram, const Endpoint& from) {
  if (datagram.empty()) return;
  switch (classify(datagram[0])) {
    case Demux::stun:
      handle_stun(datagram, from);
      break;
    case Demux::dtls:
    case Demux::srtp: {
      // Only from an address that passed an ICE check of the session.
      const auto it = by_address_.find(from);
      Peer* peer = it == by_address_.end() ? nullptr : find(it->second);
      if (!peer) break;
      if (classify(datagram[0]) == Demux::dtls) {
        peer->transport().handle_dtls(datagram);
      } else if (rtcp::is_rtcp(datagram)) {
        route_rtcp(*peer, Bytes(datagram.begin(), datagram.end()));
      } else {
        forward_rtp(*peer, Bytes(datagram.begin(), datagram.end()));
      }
      break;
    }
    case Demux::other:
      break;
  }
  reap();
}

void Router::handle_stun(ByteView datagram, const Endpoint& from) {
  const auto message = StunMessage::parse(datagram);
  if (!message || message->method() != stun::kBindingMethod ||
      message->message_class() != stun::MessageClass::request) {
    return;  // indications are keep-alives; responses are not ours to get
  }
  const auto username = message->username();
  if (!username) return;
  const auto colon = username->find(':');
  const auto it = by_ufrag_.find(std::string(username->substr(0, colon)));
  Peer* peer = it == by_ufrag_.end() ? nullptr : find(it->second);
  if (!peer) return;
  if (peer->transport().handle_stun(*message, from, clock_())) {
    // The router's map follows the session's bounded list of checked addresses.
    const IceLite& ice = peer->transport().ice();
    std::erase_if(by_address_, [&](const auto& e) { return e.second == peer->id() && !ice.is_validated(e.first); });
    by_address_[from] = peer->id();
  } else {
    log("ICE check of session " + std::to_string(peer->id()) + " failed its credentials");
  }
}

void Router::forward_rtp(Peer& from, Bytes packet) {
  if (!from.transport().unprotect_rtp(packet)) return;
  const auto rtp = RtpPacket::parse(packet);
  if (!rtp) return;
  bool rtx = false;
  const MediaSection* section = from.inbound_section(*rtp, rtx);
  if (!section || !section->codec(rtp->payload_type())) return;
  if (section->kind == "audio" && from.server_muted()) return;

  for (const auto id : calls_[from.call_id()]) {
    if (id == from.id()) continue;
    Peer* to = find(id);
    if (!to || !to->transport().connected()) continue;
    const MediaSection* out = to->outbound_section(from.id(), section->mid);
    if (!out || !out->outbound->active) continue;
    const OutboundTrack& track = *out->outbound;
    const std::int16_t payload_type = track.map.payload_types[rtp->payload_type()];
    const std::uint32_t ssrc = rtx ? track.rtx_ssrc : track.media_ssrc;
    if (payload_type < 0 || ssrc == 0) continue;
    to->transport().send_rtp(rtp->rewritten(
        {ssrc, static_cast<std::uint8_t>(payload_type), &track.map.extension_ids, track.map.mid_id, out->mid}));
  }
}

template <typename Fn>
void Router::for_each_receiver(Peer& from, std::uint32_t source_ssrc, Fn&& fn) {
  bool rtx = false;
  const MediaSection* section = from.inbound_section(source_ssrc, rtx);
  if (!section) return;
  for (const auto id : calls_[from.call_id()]) {
    if (id == from.id()) continue;
    Peer* to = find(id);
    const MediaSection* out = to ? to->outbound_section(from.id(), section->mid) : nullptr;
    if (!out || !out->outbound->active) continue;
    const std::uint32_t ours = rtx ? out->outbound->rtx_ssrc : out->outbound->media_ssrc;
    if (ours != 0) fn(*to, ours);
  }
}

std::optional<std::pair<Peer*, std::uint32_t>> Router::source_of(const Peer& receiver, std::uint32_t our_ssrc,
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

void Router::route_rtcp(Peer& from, Bytes packet) {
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

void Router::route_report_blocks(Peer& from, const std::vector<rtcp::ReportBlock>& blocks,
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

void Router::request_key_frame(const TrackSource& source) {
  if (source.kind != "video") return;
  Peer* sender = find(source.session);
  const MediaSection* section = sender ? sender->section(source.mid) : nullptr;
  if (!section || !section->inbound || section->inbound->media_ssrc == 0 || !sender->transport().connected()) return;
  Bytes pli;
  rtcp::Feedback{rtcp::kPayloadFeedback, rtcp::kPli, sender->feedback_ssrc(), section->inbound->media_ssrc, {}}.append(
      pli);
  sender->transport().send_rtcp(std::move(pli));
}

void Router::log(std::string_view text) {
  // Bad packets come from the network: at most a few lines a second.
  const auto now = clock_();
  if (now - log_window_ >= std::chrono::seconds(1)) {
    log_window_ = now;
    log_lines_ = 0;
  }
  if (++log_lines_ > kLogLinesPerSecond) return;
  std::cerr << "kavro-server: [sfu] " << text << "\n";
}

}  // namespace kavro::sfu
