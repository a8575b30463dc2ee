#include "sfu/peer.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "sfu/media_policy.h"
#include "sfu/random.h"
#include "sfu/sfu_error.h"

namespace kavro::sfu {
namespace {

constexpr std::size_t kMaxSections = 128;
constexpr std::string_view kProtocol = "UDP/TLS/RTP/SAVPF";

InboundTrack inbound_from(const sdp::MediaSection& m) {
  InboundTrack t;
  for (const auto& g : m.ssrc_groups) {
    if (g.semantics == "FID" && g.ssrcs.size() == 2) {
      t.media_ssrc = g.ssrcs[0];
      t.rtx_ssrc = g.ssrcs[1];
      return t;
    }
  }
  // Without a group the first SSRC is the media one; without any, the MID extension tells.
  if (!m.ssrcs.empty()) t.media_ssrc = m.ssrcs.front().id;
  return t;
}

bool same_sources(const std::vector<TrackSource>& a, const std::vector<TrackSource>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TrackSource& x, const TrackSource& y) {
    return x.session == y.session && x.mid == y.mid && x.kind == y.kind && x.codecs == y.codecs;
  });
}

std::string connection_for(const std::string& address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  return (!ec && parsed.is_v6() ? "IN IP6 " : "IN IP4 ") + address;
}

bool has_primary(const std::vector<sdp::Codec>& codecs) {
  return std::any_of(codecs.begin(), codecs.end(), [](const sdp::Codec& c) { return !media_policy::is_rtx(c); });
}

}  // namespace

Peer::Peer(Identity identity, const DtlsCertificate& certificate, std::vector<LocalCandidate> candidates,
           PeerTransport::Listener& transport_listener, Clock::time_point now)
    : identity_(std::move(identity)),
      candidates_(std::move(candidates)),
      local_fingerprint_(certificate.fingerprint()),
      transport_(identity_.session, certificate, transport_listener, now),
      session_id_(random_u64() >> 2),
      feedback_ssrc_(random_u32() | 1) {}

std::error_code Peer::check_transport(const sdp::SessionDescription& d, const sdp::MediaSection& tagged) const {
  const auto ice = d.ice_of(tagged);
  const auto fingerprint = d.fingerprint_of(tagged);
  const auto setup = d.setup_of(tagged);
  // We are the DTLS server, so the browser must be able to take the client role.
  if (!ice || ice->ufrag.empty() || ice->pwd.empty() || !fingerprint || (setup != "actpass" && setup != "active")) {
    return SfuError::bad_description;
  }
  return {};
}

std::error_code Peer::answer(const sdp::SessionDescription& offer, Clock::time_point now, sdp::SessionDescription& out,
                             NegotiationOutcome& outcome) {
  if (pending_) return SfuError::offer_ignored;
  const auto tagged = std::find_if(offer.media.begin(), offer.media.end(), [&](const sdp::MediaSection& m) {
    return !m.rejected() && !offer.bundle.empty() && m.mid == offer.bundle.front();
  });
  if (tagged == offer.media.end() || offer.media.size() < sections_.size() || offer.media.size() > kMaxSections) {
    return SfuError::bad_description;
  }
  if (auto ec = check_transport(offer, *tagged)) return ec;

  // Sections keep their place and mid; only a rejected one may be taken by a new mid.
  std::vector<MediaSection> next = sections_;
  for (std::size_t i = 0; i < offer.media.size(); ++i) {
    const sdp::MediaSection& m = offer.media[i];
    const bool mid_taken = std::any_of(next.begin(), next.end(), [&](const MediaSection& s) { return s.mid == m.mid; });
    if (i < next.size()) {
      if (next[i].mid != m.mid) {
        if (!next[i].rejected || m.mid.empty() || mid_taken) return SfuError::bad_description;
        next[i] = MediaSection{};
        next[i].mid = m.mid;
      } else if (!m.rejected() && !next[i].rejected && next[i].kind != m.kind) {
        return SfuError::bad_description;
      }
    } else {
      if (m.mid.empty() || mid_taken) return SfuError::bad_description;
      next.push_back(MediaSection{});
      next.back().mid = m.mid;
    }
    const bool bundled = std::find(offer.bundle.begin(), offer.bundle.end(), m.mid) != offer.bundle.end();
    apply_offered(next[i], m, bundled);
  }
  if (!transport_.set_remote_fingerprint(*offer.fingerprint_of(*tagged))) return SfuError::bad_description;
  transport_.ice().set_remote(*offer.ice_of(*tagged), now);

  const auto before = sources();
  std::vector<bool> was_active;
  for (const auto& s : sections_) was_active.push_back(s.outbound && s.outbound->active);
  sections_ = std::move(next);
  established_ = true;
  remember_client_description(offer);
  update_mid_extension();

  outcome.sources_changed = !same_sources(before, sources());
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const auto& s = sections_[i];
    if (s.outbound && s.outbound->active && (i >= was_active.size() || !was_active[i])) {
      outcome.started.push_back(s.outbound->source);
    }
  }
  out = describe(sections_, false);
  return {};
}

void Peer::apply_offered(MediaSection& s, const sdp::MediaSection& m, bool bundled) {
  s.kind = m.kind;
  s.protocol = m.protocol;
  s.formats = m.formats;
  const bool usable =
      !m.rejected() && (m.kind == "audio" || m.kind == "video") && m.protocol == kProtocol && bundled && m.rtcp_mux;
  auto codecs = usable ? media_policy::accept_codecs(m.kind, m.codecs) : std::vector<sdp::Codec>{};
  if (codecs.empty()) {
    // Data channels, other transports and sections without a format we forward.
    s.rejected = true;
    s.codecs.clear();
    s.extensions.clear();
    s.inbound.reset();
    s.outbound.reset();
    s.announced_send = false;
    return;
  }
  s.rejected = false;
  s.codecs = std::move(codecs);
  s.extensions = media_policy::accept_extensions(m.kind, m.extensions);
  if (sdp::sends(m.direction)) {
    s.inbound = inbound_from(m);
  } else {
    s.inbound.reset();
  }
  const bool send = s.outbound && sdp::receives(m.direction);
  if (s.outbound) s.outbound->active = send;
  s.announced_send = send;
}

std::optional<sdp::SessionDescription> Peer::offer(const std::vector<TrackSource>& wanted, Clock::time_point now) {
  if (!established_ || pending_) return std::nullopt;
  std::vector<MediaSection> next = sections_;
  bool changed = false;

  const auto is_wanted = [&](const TrackSource& source) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const TrackSource& w) { return w.session == source.session && w.mid == source.mid; });
  };
  for (auto& s : next) {
    if (s.outbound && !is_wanted(s.outbound->source)) s.outbound.reset();
  }

  for (const auto& source : wanted) {
    const bool assigned = std::any_of(next.begin(), next.end(), [&](const MediaSection& s) {
      return s.outbound && s.outbound->source.session == source.session && s.outbound->source.mid == source.mid;
    });
    if (assigned) continue;
    auto codecs = codecs_for(source, next);
    if (!has_primary(codecs)) continue;  // nothing the client could decode
    // A section of ours that the client already knows as idle carries the new track (the browser
    // fires a new track for it); otherwise a new section.
    auto slot = std::find_if(next.begin(), next.end(), [&](const MediaSection& s) {
      return s.unit_created && !s.rejected && s.kind == source.kind && !s.outbound && !s.inbound && !s.announced_send;
    });
    if (slot == next.end()) {
      if (next.size() >= kMaxSections) continue;
      MediaSection fresh;
      for (std::size_t n = next.size();; ++n) {
        fresh.mid = std::to_string(n);
        if (std::none_of(next.begin(), next.end(), [&](const MediaSection& s) { return s.mid == fresh.mid; })) break;
      }
      fresh.kind = source.kind;
      fresh.protocol = std::string(kProtocol);
      fresh.unit_created = true;
      next.push_back(std::move(fresh));
      slot = std::prev(next.end());
    }
    const std::size_t index = static_cast<std::size_t>(slot - next.begin());
    next[index].codecs = std::move(codecs);
    next[index].extensions = extensions_for(source.kind, next);
    OutboundTrack track;
    track.source = source;
    track.media_ssrc = new_ssrc(next);
    next[index].outbound = track;
    const bool with_rtx = std::any_of(next[index].codecs.begin(), next[index].codecs.end(), media_policy::is_rtx);
    if (with_rtx) next[index].outbound->rtx_ssrc = new_ssrc(next);
    next[index].outbound->track_id =
        std::to_string(source.user) + "-" + std::to_string(source.session) + "-" + source.mid;
    changed = true;
  }

  const bool mismatch = std::any_of(next.begin(), next.end(), [](const MediaSection& s) {
    return !s.rejected && s.outbound.has_value() != s.announced_send;
  });
  if (!changed && !mismatch) return std::nullopt;
  pending_ = Pending{std::move(next), now};
  dropped_while_pending_.clear();
  return describe(pending_->sections, true);
}

std::optional<sdp::SessionDescription> Peer::repeat_offer(Clock::time_point now, Clock::duration after) {
  if (!pending_ || now - pending_->sent_at < after) return std::nullopt;
  pending_->sent_at = now;
  return describe(pending_->sections, true);
}

std::error_code Peer::apply_answer(const sdp::SessionDescription& answer, NegotiationOutcome& outcome) {
  if (!pending_) return SfuError::no_pending_offer;
  std::vector<MediaSection> next = pending_->sections;
  if (answer.media.size() != next.size()) return SfuError::bad_description;
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (!next[i].rejected && answer.media[i].mid != next[i].mid) return SfuError::bad_description;
  }
  const auto tagged =
      std::find_if(answer.media.begin(), answer.media.end(), [](const auto& m) { return !m.rejected(); });
  if (tagged != answer.media.end()) {
    const auto fingerprint = answer.fingerprint_of(*tagged);
    if (answer.setup_of(*tagged) == "passive" || (fingerprint && !transport_.set_remote_fingerprint(*fingerprint))) {
      return SfuError::bad_description;
    }
  }

  for (std::size_t i = 0; i < next.size(); ++i) {
    MediaSection& s = next[i];
    const sdp::MediaSection& a = answer.media[i];
    if (s.rejected) continue;
    if (a.rejected()) {
      s.rejected = true;
      s.inbound.reset();
      s.outbound.reset();
      s.announced_send = false;
      continue;
    }
    // The answer takes a subset of what we offered, with our payload types and ids.
    std::vector<sdp::Codec> codecs;
    for (const auto& c : s.codecs) {
      const sdp::Codec* taken = a.codec(c.payload_type);
      if (!taken || !media_policy::same_format(*taken, c)) continue;
      sdp::Codec agreed = c;
      std::erase_if(agreed.feedback, [&](const std::string& f) {
        return std::find(taken->feedback.begin(), taken->feedback.end(), f) == taken->feedback.end();
      });
      codecs.push_back(std::move(agreed));
    }
    std::erase_if(s.extensions, [&](const sdp::HeaderExtension& e) {
      return std::find(a.extensions.begin(), a.extensions.end(), e) == a.extensions.end();
    });
    s.codecs = std::move(codecs);
    if (sdp::sends(a.direction)) {
      s.inbound = inbound_from(a);
    } else {
      s.inbound.reset();
    }
    s.announced_send = s.outbound.has_value();
    if (s.outbound) s.outbound->active = sdp::receives(a.direction) && has_primary(s.codecs);
  }
  for (auto& s : next) {
    if (s.outbound && dropped_while_pending_.contains(s.outbound->source.session)) s.outbound.reset();
  }

  const auto before = sources();
  std::vector<TrackSource> started;
  for (std::size_t i = 0; i < next.size(); ++i) {
    const auto& s = next[i];
    const bool was_active = i < sections_.size() && sections_[i].outbound && sections_[i].outbound->active &&
                            sections_[i].outbound->media_ssrc == (s.outbound ? s.outbound->media_ssrc : 0);
    if (s.outbound && s.outbound->active && !was_active) started.push_back(s.outbound->source);
  }
  sections_ = std::move(next);
  pending_.reset();
  dropped_while_pending_.clear();
  remember_client_description(answer);
  update_mid_extension();
  outcome.sources_changed = !same_sources(before, sources());
  outcome.started = std::move(started);
  return {};
}

void Peer::drop_source(SessionId source) {
  for (auto& s : sections_) {
    if (s.outbound && s.outbound->source.session == source) s.outbound.reset();
  }
  if (pending_) dropped_while_pending_.insert(source);
}

std::vector<TrackSource> Peer::sources() const {
  std::vector<TrackSource> out;
  for (const auto& s : sections_) {
    if (s.rejected || !s.inbound || !has_primary(s.codecs)) continue;
    out.push_back({identity_.session, identity_.user, s.mid, s.kind, s.codecs});
  }
  return out;
}

MediaSection* Peer::inbound_section(const RtpPacket& packet, bool& rtx) {
  const auto* known = std::as_const(*this).inbound_section(packet.ssrc(), rtx);
  if (known) return const_cast<MediaSection*>(known);
  if (mid_extension_id_ == 0) return nullptr;
  const auto value = packet.extension(mid_extension_id_);
  if (!value) return nullptr;
  const std::string_view mid(reinterpret_cast<const char*>(value->data()), value->size());
  for (auto& s : sections_) {
    if (s.rejected || !s.inbound || s.mid != mid) continue;
    const sdp::Codec* codec = s.codec(packet.payload_type());
    if (!codec) return nullptr;
    rtx = media_policy::is_rtx(*codec);
    std::uint32_t& slot = rtx ? s.inbound->rtx_ssrc : s.inbound->media_ssrc;
    if (slot != 0) return nullptr;  // that role already has its SSRC
    slot = packet.ssrc();
    return &s;
  }
  return nullptr;
}

const MediaSection* Peer::inbound_section(std::uint32_t ssrc, bool& rtx) const {
  if (ssrc == 0) return nullptr;
  for (const auto& s : sections_) {
    if (s.rejected || !s.inbound) continue;
    if (s.inbound->media_ssrc == ssrc || s.inbound->rtx_ssrc == ssrc) {
      rtx = s.inbound->rtx_ssrc == ssrc;
      return &s;
    }
  }
  return nullptr;
}

MediaSection* Peer::outbound_section(SessionId source, std::string_view source_mid) {
  for (auto& s : sections_) {
    if (s.outbound && s.outbound->source.session == source && s.outbound->source.mid == source_mid) return &s;
  }
  return nullptr;
}

const MediaSection* Peer::section(std::string_view mid) const {
  for (const auto& s : sections_) {
    if (s.mid == mid) return &s;
  }
  return nullptr;
}

const MediaSection* Peer::section_by_our_ssrc(std::uint32_t ssrc, bool& rtx) const {
  for (const auto& s : sections_) {
    if (!s.outbound) continue;
    if (s.outbound->media_ssrc == ssrc || (s.outbound->rtx_ssrc != 0 && s.outbound->rtx_ssrc == ssrc)) {
      rtx = s.outbound->rtx_ssrc == ssrc;
      return &s;
    }
  }
  return nullptr;
}

sdp::SessionDescription Peer::describe(const std::vector<MediaSection>& sections, bool offer) {
  sdp::SessionDescription d;
  d.session_id = session_id_;
  d.session_version = ++version_;
  d.ice_lite = true;
  for (const auto& s : sections) {
    if (!s.rejected) d.bundle.push_back(s.mid);
    // An answer repeats what apply_offered decided. An offer proposes what we now want and is
    // always willing to receive: a browser that has put a new track on one of our sections
    // (addTrack reuses them) can then start sending in its answer; offered sendonly, it could
    // only answer recvonly and would not offer again.
    const bool send = offer ? s.outbound.has_value() : s.announced_send;
    const bool receive = offer || s.client_sends();
    d.media.push_back(describe_section(s, send, receive));
  }
  return d;
}

sdp::MediaSection Peer::describe_section(const MediaSection& s, bool send, bool receive) const {
  sdp::MediaSection m;
  m.kind = s.kind;
  m.protocol = s.protocol;
  m.mid = s.mid;
  if (s.rejected) {
    m.port = 0;
    m.formats = s.formats.empty() ? std::vector<std::string>{"0"} : s.formats;
    return m;
  }
  const LocalCandidate& first = candidates_.front();
  m.port = first.port;
  m.connection = connection_for(first.address);
  m.ice = transport_.ice().local();
  m.fingerprint = local_fingerprint_;
  m.setup = "passive";
  m.codecs = s.codecs;
  m.extensions = s.extensions;
  m.rtcp_mux = true;
  m.rtcp_rsize = true;
  m.direction = sdp::make_direction(send && s.outbound, receive);
  if (send && s.outbound) {
    // The stream id is the sender's user id: that is how clients label remote media.
    const sdp::Msid msid{std::to_string(s.outbound->source.user), s.outbound->track_id};
    const std::string cname = "kavro-" + std::to_string(s.outbound->source.user);
    m.msid = msid;
    m.ssrcs.push_back({s.outbound->media_ssrc, cname, msid});
    if (s.outbound->rtx_ssrc) {
      m.ssrc_groups.push_back({"FID", {s.outbound->media_ssrc, s.outbound->rtx_ssrc}});
      m.ssrcs.push_back({s.outbound->rtx_ssrc, cname, msid});
    }
  }
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    // Host candidates (RFC 8445 5.1.2.1): type preference 126, local preference by order.
    const std::uint32_t priority = (126u << 24) | ((65535u - static_cast<std::uint32_t>(i)) << 8) | 255u;
    m.candidates.push_back(std::to_string(i + 1) + " 1 udp " + std::to_string(priority) + " " + candidates_[i].address +
                           " " + std::to_string(candidates_[i].port) + " typ host");
  }
  m.end_of_candidates = true;
  return m;
}

std::vector<sdp::Codec> Peer::codecs_for(const TrackSource& source, const std::vector<MediaSection>& sections) const {
  // Payload types: the client's own for a format it has used, else one nobody in the bundle uses.
  std::vector<std::uint8_t> used;
  for (const auto& c : client_codecs_) used.push_back(c.payload_type);
  for (const auto& s : sections) {
    for (const auto& c : s.codecs) used.push_back(c.payload_type);
  }
  const auto is_used = [&](std::uint8_t pt) { return std::find(used.begin(), used.end(), pt) != used.end(); };
  const auto find_known = [&](auto&& matches) -> std::optional<std::uint8_t> {
    for (const auto& s : sections) {
      for (const auto& c : s.codecs) {
        if (matches(c)) return c.payload_type;
      }
    }
    for (const auto& c : client_codecs_) {
      if (matches(c)) return c.payload_type;
    }
    return std::nullopt;
  };
  const auto allocate = [&]() -> std::optional<std::uint8_t> {
    for (int pt = 96; pt <= 127; ++pt) {
      if (!is_used(static_cast<std::uint8_t>(pt))) return static_cast<std::uint8_t>(pt);
    }
    for (int pt = 35; pt <= 63; ++pt) {
      if (!is_used(static_cast<std::uint8_t>(pt))) return static_cast<std::uint8_t>(pt);
    }
    return std::nullopt;
  };

  std::vector<sdp::Codec> out;
  std::vector<std::uint8_t> taken;  // payload types given within this section
  const auto take = [&](auto&& matches) -> std::optional<std::uint8_t> {
    auto pt = find_known(matches);
    if (pt && std::find(taken.begin(), taken.end(), *pt) != taken.end()) pt.reset();
    if (!pt) pt = allocate();
    if (pt) {
      used.push_back(*pt);
      taken.push_back(*pt);
    }
    return pt;
  };
  // Each format followed by its retransmission format, as browsers number them.
  for (const auto& c : source.codecs) {
    if (media_policy::is_rtx(c)) continue;
    const auto pt =
        take([&](const sdp::Codec& k) { return !media_policy::is_rtx(k) && media_policy::same_format(k, c); });
    if (!pt) break;
    sdp::Codec offered = c;
    offered.payload_type = *pt;
    out.push_back(offered);
    // Retransmission only where the source negotiated it too.
    const bool source_has_rtx = std::any_of(source.codecs.begin(), source.codecs.end(), [&](const sdp::Codec& r) {
      return media_policy::is_rtx(r) && media_policy::repaired_type(r) == c.payload_type;
    });
    if (!source_has_rtx) continue;
    const auto rtx =
        take([&](const sdp::Codec& k) { return media_policy::is_rtx(k) && media_policy::repaired_type(k) == *pt; });
    if (!rtx) break;
    out.push_back({*rtx, "rtx", 90000, 0, "apt=" + std::to_string(*pt), {}});
  }
  return out;
}

std::vector<sdp::HeaderExtension> Peer::extensions_for(const std::string& kind,
                                                       const std::vector<MediaSection>& sections) const {
  // One id per URI across the bundle: the client's own where it has one.
  std::vector<sdp::HeaderExtension> known = client_extensions_;
  for (const auto& s : sections) known.insert(known.end(), s.extensions.begin(), s.extensions.end());
  std::vector<sdp::HeaderExtension> out;
  for (const auto uri : media_policy::offered_extension_uris(kind)) {
    const auto same_uri = std::find_if(known.begin(), known.end(), [&](const auto& e) { return e.uri == uri; });
    std::uint8_t id = same_uri != known.end() ? same_uri->id : 0;
    if (id > 14) id = 0;
    for (std::uint8_t candidate = 1; id == 0 && candidate <= 14; ++candidate) {
      if (std::none_of(known.begin(), known.end(), [&](const auto& e) { return e.id == candidate; })) id = candidate;
    }
    if (id == 0) continue;
    out.push_back({id, std::string(uri)});
    known.push_back(out.back());
  }
  return out;
}

std::uint32_t Peer::new_ssrc(const std::vector<MediaSection>& sections) const {
  for (;;) {
    const std::uint32_t ssrc = random_u32();
    const bool taken = ssrc == 0 || ssrc == feedback_ssrc_ ||
                       std::any_of(sections.begin(), sections.end(), [&](const MediaSection& s) {
                         return (s.inbound && (s.inbound->media_ssrc == ssrc || s.inbound->rtx_ssrc == ssrc)) ||
                                (s.outbound && (s.outbound->media_ssrc == ssrc || s.outbound->rtx_ssrc == ssrc));
                       });
    if (!taken) return ssrc;
  }
}

void Peer::remember_client_description(const sdp::SessionDescription& d) {
  for (const auto& m : d.media) {
    for (const auto& c : m.codecs) {
      const bool seen = std::any_of(client_codecs_.begin(), client_codecs_.end(),
                                    [&](const sdp::Codec& k) { return k.payload_type == c.payload_type; });
      if (!seen) client_codecs_.push_back(c);
    }
    for (const auto& e : m.extensions) {
      const bool seen = std::any_of(client_extensions_.begin(), client_extensions_.end(),
                                    [&](const auto& k) { return k.id == e.id; });
      if (!seen) client_extensions_.push_back(e);
    }
  }
}

void Peer::update_mid_extension() {
  mid_extension_id_ = 0;
  for (const auto& s : sections_) {
    if (const auto id = s.extension_id(media_policy::kMidUri); id != 0 && !s.rejected) {
      mid_extension_id_ = id;
      return;
    }
  }
}

}  // namespace kavro::sfu
