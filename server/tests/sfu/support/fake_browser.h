#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sfu/dtls_transport.h"
#include "sfu/ice_credentials.h"
#include "sfu/router.h"
#include "sfu/sdp/session_description.h"
#include "sfu/srtp_session.h"

namespace kavro::sfu::testing {

using Endpoint = Router::Endpoint;

// Datagrams the router sent, held until the test delivers them.
class Network : public Router::Sender {
 public:
  void send_datagram(ByteView datagram, const Endpoint& to) override {
    queue.emplace_back(to, Bytes(datagram.begin(), datagram.end()));
  }
  std::deque<std::pair<Endpoint, Bytes>> queue;
};

// What the signalling layer would have been asked to do.
class RecordingListener : public Router::Listener {
 public:
  void send_offer(SessionId session, UserId, const std::string& sdp) override { offers[session].push_back(sdp); }
  void session_closed(SessionId session, UserId, CloseReason reason) override { closed.emplace_back(session, reason); }
  void session_connected(SessionId session, UserId) override { connected.push_back(session); }

  std::map<SessionId, std::deque<std::string>> offers;
  std::vector<std::pair<SessionId, CloseReason>> closed;
  std::vector<SessionId> connected;
};

// A track the browser sends.
struct SentTrack {
  std::string kind;  // "audio" or "video"
  std::string mid;
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
};

// What the unit's descriptions say it sends on one SSRC.
struct Announced {
  std::string stream;  // msid stream id: the sender's user id
  std::string mid;
  std::string kind;
  bool rtx = false;
  std::vector<sdp::Codec> codecs;  // of that section
};

// A browser as far as the unit can tell: Chromium-style descriptions with max-bundle and
// rtcp-mux, a controlling ICE agent that nominates, a DTLS client, SRTP. It talks to the router
// directly, or through `wire` (a socket of its own at `address`); what the router sends comes
// back through receive().
class FakeBrowser : private DtlsTransport::Listener {
 public:
  using Wire = std::function<void(ByteView datagram)>;

  FakeBrowser(Router& router, Endpoint address);
  FakeBrowser(Wire wire, Endpoint address);

  const Endpoint& address() const { return address_; }

  // An offer with every section this browser knows, sending `tracks` (others receive only).
  std::string offer(const std::vector<SentTrack>& tracks);
  void take_answer(const std::string& sdp);
  // The answer to an offer of the unit, taking every forwarded track.
  std::string answer(const std::string& unit_offer);
  // Fresh ICE credentials for the next offer.
  void restart_ice() { ice_ = IceCredentials::generate(); }

  // A nominating connectivity check with the credentials from the unit's answer.
  void check(bool nominate = true);
  // ICE check, then the DTLS ClientHello.
  void connect();
  void receive(ByteView datagram);
  bool connected() const { return outbound_ != nullptr; }

  void send_rtp(Bytes plain);
  void send_rtcp(Bytes plain);

  std::vector<Bytes> rtp;   // decrypted, as received
  std::vector<Bytes> rtcp;  // decrypted compounds
  int stun_responses = 0;
  std::map<std::uint32_t, Announced> announced;  // from the latest description of the unit
  std::optional<IceCredentials> unit_ice;
  std::vector<std::string> mids() const;

 private:
  struct Section {
    std::string mid;
    std::string kind;
    std::optional<SentTrack> sends;
  };

  void on_dtls_send(ByteView datagram) override;
  void on_dtls_connected(const SrtpKeys& keys) override;
  void on_dtls_failed(std::string_view) override {}
  void on_dtls_closed() override {}

  sdp::MediaSection describe(const Section& s, sdp::Direction direction) const;
  void learn(const sdp::SessionDescription& unit);

  Wire wire_;
  Endpoint address_;
  DtlsCertificate certificate_;
  IceCredentials ice_;
  DtlsTransport dtls_;
  std::unique_ptr<SrtpSession> inbound_;
  std::unique_ptr<SrtpSession> outbound_;
  std::vector<Section> sections_;
  std::size_t agreed_ = 0;  // sections the last completed exchange covered
  std::uint64_t version_ = 1;
  bool dtls_started_ = false;
};

// An RTP packet with the browser's audio level (id 1) and MID (id 4) extensions.
Bytes make_rtp(std::uint8_t payload_type, std::uint16_t sequence, std::uint32_t ssrc, const Bytes& payload,
               std::string_view mid = {});

}  // namespace kavro::sfu::testing
