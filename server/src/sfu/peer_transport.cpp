#include "sfu/peer_transport.h"

namespace kavro::sfu {

PeerTransport::PeerTransport(SessionId session, const DtlsCertificate& certificate, Listener& listener,
                             Clock::time_point now)
    : session_(session), listener_(listener), ice_(now), dtls_(certificate, DtlsRole::server, *this) {
  dtls_.start();
}

PeerTransport::~PeerTransport() = default;

bool PeerTransport::set_remote_fingerprint(const Fingerprint& fingerprint) {
  const auto& current = dtls_.remote_fingerprint();
  if (current && dtls_.state() != DtlsTransport::State::connecting) return *current == fingerprint;
  dtls_.set_remote_fingerprint(fingerprint);
  return true;
}

bool PeerTransport::handle_stun(const StunMessage& request, const Endpoint& from, Clock::time_point now) {
  const auto response = ice_.handle_request(request, from, now);
  if (!response) return false;
  listener_.send_datagram(*response, from);
  return true;
}

void PeerTransport::handle_dtls(ByteView datagram) { dtls_.receive(datagram); }

void PeerTransport::send_rtp(Bytes packet) {
  if (outbound_ && outbound_->protect_rtp(packet)) send(packet);
}

void PeerTransport::send_rtcp(Bytes packet) {
  if (outbound_ && outbound_->protect_rtcp(packet)) send(packet);
}

void PeerTransport::poll_dtls() {
  if (const auto left = dtls_.timeout(); left && left->count() <= 0) dtls_.handle_timeout();
}

void PeerTransport::on_dtls_send(ByteView datagram) { send(datagram); }

void PeerTransport::on_dtls_connected(const SrtpKeys& keys) {
  try {
    inbound_ = std::make_unique<SrtpSession>(keys.profile, keys.remote, SrtpSession::Direction::inbound);
    outbound_ = std::make_unique<SrtpSession>(keys.profile, keys.local, SrtpSession::Direction::outbound);
  } catch (const std::exception& e) {
    inbound_.reset();
    outbound_.reset();
    return listener_.on_transport_failed(session_, e.what());
  }
  listener_.on_transport_connected(session_);
}

void PeerTransport::on_dtls_failed(std::string_view reason) { listener_.on_transport_failed(session_, reason); }

void PeerTransport::on_dtls_closed() { listener_.on_transport_failed(session_, "closed by the peer"); }

void PeerTransport::send(ByteView datagram) {
  if (const auto to = ice_.destination()) listener_.send_datagram(datagram, *to);
}

}  // namespace kavro::sfu
