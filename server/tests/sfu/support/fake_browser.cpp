#include "support/fake_browser.h"

#include "sfu/rtcp/rtcp_packet.h"
#include "sfu/stun_message.h"

namespace kavro::sfu::testing {

FakeBrowser::FakeBrowser(Router& router, Endpoint address)
    : FakeBrowser([&router, address](ByteView datagram) { router.on_datagram(datagram, address); }, address) {}

FakeBrowser::FakeBrowser(Wire wire, Endpoint address)
    : wire_(std::move(wire)),
      address_(std::move(address)),
      certificate_(DtlsCertificate::generate()),
      ice_(IceCredentials::generate()),
      dtls_(certificate_, DtlsRole::client, *this) {}

std::vector<std::string> FakeBrowser::mids() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.mid);
  return out;
}

sdp::MediaSection FakeBrowser::describe(const Section& s, sdp::Direction direction) const {
  sdp::MediaSection m;
  m.kind = s.kind;
  m.mid = s.mid;
  m.direction = direction;
  m.rtcp_mux = true;
  m.rtcp_rsize = true;
  m.ice = ice_;
  m.fingerprint = certificate_.fingerprint();
  m.setup = "actpass";
  if (s.kind == "audio") {
    m.codecs = {{111, "opus", 48000, 2, "minptime=10;useinbandfec=1", {"transport-cc"}},
                {63, "red", 48000, 2, "111/111", {}},
                {0, "PCMU", 8000, 0, "", {}}};
    m.extensions = {{1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"},
                    {2, "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"},
                    {3, "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"},
                    {4, "urn:ietf:params:rtp-hdrext:sdes:mid"}};
  } else {
    const std::vector<std::string> fb = {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"};
    m.codecs = {{96, "VP8", 90000, 0, "", fb},
                {97, "rtx", 90000, 0, "apt=96", {}},
                {102, "H264", 90000, 0, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", fb},
                {103, "rtx", 90000, 0, "apt=102", {}}};
    m.extensions = {{14, "urn:ietf:params:rtp-hdrext:toffset"},
                    {3, "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"},
                    {6, "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type"},
                    {4, "urn:ietf:params:rtp-hdrext:sdes:mid"}};
  }
  if (s.sends && sdp::sends(direction)) {
    const sdp::Msid msid{"local-stream", "local-" + s.mid};
    m.msid = msid;
    m.ssrcs.push_back({s.sends->ssrc, "browser", msid});
    if (s.sends->rtx_ssrc) {
      m.ssrc_groups.push_back({"FID", {s.sends->ssrc, s.sends->rtx_ssrc}});
      m.ssrcs.push_back({s.sends->rtx_ssrc, "browser", msid});
    }
  }
  return m;
}

std::string FakeBrowser::offer(const std::vector<SentTrack>& tracks) {
  for (auto& s : sections_) s.sends.reset();
  for (const auto& t : tracks) {
    auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.mid == t.mid; });
    if (it == sections_.end()) {
      sections_.push_back({t.mid, t.kind, t});
    } else {
      it->sends = t;
    }
  }
  sdp::SessionDescription d;
  d.session_id = 4242;
  d.session_version = version_++;
  for (const auto& s : sections_) {
    d.bundle.push_back(s.mid);
    d.media.push_back(describe(s, s.sends ? sdp::Direction::sendrecv : sdp::Direction::recvonly));
  }
  return sdp::write(d);
}

void FakeBrowser::learn(const sdp::SessionDescription& unit) {
  announced.clear();
  for (const auto& m : unit.media) {
    if (!unit_ice && unit.ice_of(m)) unit_ice = unit.ice_of(m);
    if (m.rejected() || !sdp::sends(m.direction) || !m.msid) continue;
    for (const auto& s : m.ssrcs) {
      bool rtx = false;
      for (const auto& g : m.ssrc_groups) rtx = rtx || (g.ssrcs.size() == 2 && g.ssrcs[1] == s.id);
      announced[s.id] = {m.msid->stream, m.mid, m.kind, rtx, m.codecs};
    }
  }
}

void FakeBrowser::take_answer(const std::string& text) {
  const auto d = sdp::parse(text);
  if (!d || d->media.empty()) return;
  unit_ice.reset();
  learn(*d);
  agreed_ = sections_.size();
  if (const auto fp = d->fingerprint_of(d->media.front())) dtls_.set_remote_fingerprint(*fp);
}

std::string FakeBrowser::answer(const std::string& unit_offer) {
  const auto offer = sdp::parse(unit_offer);
  if (!offer) return {};
  unit_ice.reset();
  learn(*offer);
  // A remote offer rolls back a local one that is still pending (the sections it added go).
  sections_.resize(std::min(sections_.size(), agreed_));
  sdp::SessionDescription d;
  d.session_id = 4242;
  d.session_version = version_++;
  d.bundle = offer->bundle;
  for (std::size_t i = 0; i < offer->media.size(); ++i) {
    const auto& om = offer->media[i];
    if (i >= sections_.size()) sections_.push_back({om.mid, om.kind, std::nullopt});
    const Section& s = sections_[i];
    if (om.rejected()) {
      sdp::MediaSection r;
      r.kind = om.kind;
      r.port = 0;
      r.mid = om.mid;
      r.formats = om.formats;
      d.media.push_back(r);
      continue;
    }
    auto m = describe(s, sdp::make_direction(s.sends && sdp::receives(om.direction), sdp::sends(om.direction)));
    m.setup = "active";
    m.codecs = om.codecs;  // takes everything offered, with the offer's numbers
    m.extensions = om.extensions;
    d.media.push_back(m);
  }
  agreed_ = sections_.size();
  return sdp::write(d);
}

void FakeBrowser::check(bool nominate) {
  if (!unit_ice) return;
  TransactionId id{};
  for (auto& b : id) b = static_cast<std::uint8_t>(std::rand());
  StunWriter w(stun::kBindingMethod, stun::MessageClass::request, id);
  w.add_string(stun::kUsername, unit_ice->ufrag + ":" + ice_.ufrag);
  w.add_u32(stun::kPriority, 0x6e7f1eff);
  w.add_u64(stun::kIceControlling, 0x1122334455667788);
  if (nominate) w.add_flag(stun::kUseCandidate);
  wire_(w.finish(unit_ice->pwd, true));
}

void FakeBrowser::connect() {
  check();
  if (!dtls_started_) {
    dtls_started_ = true;
    dtls_.start();
  }
}

void FakeBrowser::receive(ByteView datagram) {
  if (datagram.empty()) return;
  const std::uint8_t first = datagram[0];
  if (first <= 3) {
    const auto m = StunMessage::parse(datagram);
    if (m && unit_ice && m->message_class() == stun::MessageClass::success_response &&
        m->check_integrity(unit_ice->pwd) && m->check_fingerprint() && m->xor_mapped_address() == address_) {
      ++stun_responses;
    }
  } else if (first >= 20 && first <= 63) {
    dtls_.receive(datagram);
  } else if (first >= 128 && first <= 191 && inbound_) {
    Bytes packet(datagram.begin(), datagram.end());
    if (rtcp::is_rtcp(packet)) {
      if (inbound_->unprotect_rtcp(packet)) rtcp.push_back(std::move(packet));
    } else if (inbound_->unprotect_rtp(packet)) {
      rtp.push_back(std::move(packet));
    }
  }
}

void FakeBrowser::send_rtp(Bytes plain) {
  if (outbound_ && outbound_->protect_rtp(plain)) wire_(plain);
}

void FakeBrowser::send_rtcp(Bytes plain) {
  if (outbound_ && outbound_->protect_rtcp(plain)) wire_(plain);
}

void FakeBrowser::on_dtls_send(ByteView datagram) { wire_(datagram); }

void FakeBrowser::on_dtls_connected(const SrtpKeys& keys) {
  inbound_ = std::make_unique<SrtpSession>(keys.profile, keys.remote, SrtpSession::Direction::inbound);
  outbound_ = std::make_unique<SrtpSession>(keys.profile, keys.local, SrtpSession::Direction::outbound);
}

Bytes make_rtp(std::uint8_t payload_type, std::uint16_t sequence, std::uint32_t ssrc, const Bytes& payload,
               std::string_view mid) {
  Bytes p;
  append_u8(p, 0x90);  // V=2, X=1
  append_u8(p, payload_type);
  append_u16(p, sequence);
  append_u32(p, 960u * sequence);
  append_u32(p, ssrc);
  Bytes block = {0x10, 0x7f};  // id 1: audio level
  if (!mid.empty()) {
    block.push_back(static_cast<std::uint8_t>(0x40 | (mid.size() - 1)));  // id 4: MID
    block.insert(block.end(), mid.begin(), mid.end());
  }
  pad_to_4(block);
  append_u16(p, 0xBEDE);
  append_u16(p, static_cast<std::uint16_t>(block.size() / 4));
  append_bytes(p, block);
  append_bytes(p, payload);
  return p;
}

}  // namespace kavro::sfu::testing
