#include "sfu/router.h"

#include <algorithm>
#include <iostream>
#include <tuple>

#include "sfu/rtcp/rtcp_packet.h"
#include "sfu/sfu_error.h"
#include "sfu/stun_message.h"

namespace kavro::sfu {
namespace {

constexpr int kLogLinesPerSecond = 20;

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
      certificate_(DtlsCertificate::generate()),
      offers_(executor_, [this](SessionId session) { send_offer(session); }) {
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

bool Router::admit(SessionId id, const std::string& call_id, UserId user) {
  if (peers_.contains(id) || session_of(call_id, user)) return false;
  PeerTransport::Listener& transport_listener = *this;
  auto peer = std::make_unique<Peer>(Peer::Identity{id, user, call_id}, certificate_, candidates_, transport_listener,
                                     clock_());
  by_ufrag_[peer->transport().ice().local().ufrag] = id;
  peers_.emplace(id, std::move(peer));
  calls_[call_id].push_back(id);
  by_user_[{call_id, user}] = id;
  return true;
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
  for (const auto& source : outcome.started) rtcp_.request_key_frame(source);
  if (outcome.sources_changed) {
    for (const auto id : calls_[peer.call_id()]) {
      if (id != peer.id()) offers_.schedule(id);
    }
  }
  // The newcomer gets what the others already send, and a deferred change goes out now.
  offers_.schedule(peer.id());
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

void Router::send_offer(SessionId session) {
  Peer* peer = find(session);
  if (!peer) return;
  if (const auto offer = peer->offer(wanted_by(*peer), clock_())) {
    listener_.send_offer(session, peer->user(), sdp::write(*offer));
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
  offers_.drop(session);
  const std::string call_id = peer.call_id();
  auto& members = calls_[call_id];
  std::erase(members, session);
  for (const auto id : members) {
    if (Peer* other = find(id)) {
      other->drop_source(session);
      offers_.schedule(id);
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
    if (s.outbound && s.outbound->active) rtcp_.request_key_frame(s.outbound->source);
  }
  for (const auto& source : peer->sources()) {
    for (const auto id : calls_[peer->call_id()]) {
      Peer* other = find(id);
      const MediaSection* out = other ? other->outbound_section(session, source.mid) : nullptr;
      if (out && out->outbound->active) {
        rtcp_.request_key_frame(source);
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
        rtcp_.route(*peer, Bytes(datagram.begin(), datagram.end()));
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
