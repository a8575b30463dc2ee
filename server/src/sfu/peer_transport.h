#pragma once

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "sfu/dtls_transport.h"
#include "sfu/ice_lite.h"
#include "sfu/media_section.h"
#include "sfu/srtp_session.h"

namespace kavro::sfu {

// The one bundled transport of a peer connection: ICE-lite, then DTLS with the unit as server,
// then SRTP and SRTCP keyed from it. Datagrams go out through the listener; nothing here owns a
// socket or a timer.
class PeerTransport : private DtlsTransport::Listener {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = boost::asio::ip::udp::endpoint;

  class Listener {
   public:
    virtual void send_datagram(ByteView datagram, const Endpoint& to) = 0;
    virtual void on_transport_connected(SessionId session) = 0;
    // The handshake failed, the certificate did not match, or the browser closed DTLS.
    virtual void on_transport_failed(SessionId session, std::string_view reason) = 0;

   protected:
    ~Listener() = default;
  };

  PeerTransport(SessionId session, const DtlsCertificate& certificate, Listener& listener, Clock::time_point now);
  ~PeerTransport();

  IceLite& ice() { return ice_; }
  const IceLite& ice() const { return ice_; }

  // The browser's certificate fingerprint; a different one after DTLS is up is refused.
  bool set_remote_fingerprint(const Fingerprint& fingerprint);

  // True when the request was valid and answered.
  bool handle_stun(const StunMessage& request, const Endpoint& from, Clock::time_point now);
  void handle_dtls(ByteView datagram);
  bool unprotect_rtp(Bytes& packet) { return inbound_ && inbound_->unprotect_rtp(packet); }
  bool unprotect_rtcp(Bytes& packet) { return inbound_ && inbound_->unprotect_rtcp(packet); }
  void send_rtp(Bytes packet);
  void send_rtcp(Bytes packet);

  bool connected() const { return outbound_ != nullptr; }
  // Retransmits an outstanding DTLS flight when its timer ran out.
  void poll_dtls();
  // Sends close_notify.
  void close() { dtls_.close(); }

 private:
  void on_dtls_send(ByteView datagram) override;
  void on_dtls_connected(const SrtpKeys& keys) override;
  void on_dtls_failed(std::string_view reason) override;
  void on_dtls_closed() override;
  void send(ByteView datagram);

  SessionId session_;
  Listener& listener_;
  IceLite ice_;
  DtlsTransport dtls_;
  std::unique_ptr<SrtpSession> inbound_;
  std::unique_ptr<SrtpSession> outbound_;
};

}  // namespace kavro::sfu
