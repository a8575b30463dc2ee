#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "sfu/dtls_transport.h"
#include "sfu/srtp_session.h"

namespace kavro::sfu {
namespace {

// One end of a DTLS association whose datagrams are queued for the other end.
class End : public DtlsTransport::Listener {
 public:
  End(const DtlsCertificate& certificate, DtlsRole role) : dtls(certificate, role, *this) {}

  void on_dtls_send(ByteView datagram) override { outbox.emplace_back(datagram.begin(), datagram.end()); }
  void on_dtls_connected(const SrtpKeys& k) override { keys = k; }
  void on_dtls_failed(std::string_view reason) override { failure = std::string(reason); }
  void on_dtls_closed() override { closed = true; }

  DtlsTransport dtls;
  std::deque<Bytes> outbox;
  std::optional<SrtpKeys> keys;
  std::optional<std::string> failure;
  bool closed = false;
};

// Moves datagrams both ways until neither side has anything to say.
void run(End& a, End& b) {
  for (int round = 0; round < 50 && (!a.outbox.empty() || !b.outbox.empty()); ++round) {
    while (!a.outbox.empty()) {
      auto d = std::move(a.outbox.front());
      a.outbox.pop_front();
      b.dtls.receive(d);
    }
    while (!b.outbox.empty()) {
      auto d = std::move(b.outbox.front());
      b.outbox.pop_front();
      a.dtls.receive(d);
    }
  }
}

// clang-format off
const Bytes kRtp = {
    0x80, 0x6f, 0x00, 0x01,  // V=2, PT=111, sequence 1
    0x00, 0x00, 0x00, 0x00,  // timestamp
    0x11, 0x22, 0x33, 0x44,  // SSRC
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // payload
};
// clang-format on

// clang-format off
const Bytes kRtcp = {
    0x80, 0xc9, 0x00, 0x01,  // RR without blocks
    0x11, 0x22, 0x33, 0x44,
};
// clang-format on

class DtlsSrtpTest : public ::testing::Test {
 protected:
  DtlsCertificate client_cert_ = DtlsCertificate::generate();
  DtlsCertificate server_cert_ = DtlsCertificate::generate();
  End client_{client_cert_, DtlsRole::client};
  End server_{server_cert_, DtlsRole::server};
};

TEST_F(DtlsSrtpTest, HandshakeGivesBothSidesTheSameKeys) {
  client_.dtls.set_remote_fingerprint(server_cert_.fingerprint());
  server_.dtls.set_remote_fingerprint(client_cert_.fingerprint());
  server_.dtls.start();
  client_.dtls.start();
  run(client_, server_);

  ASSERT_TRUE(client_.keys) << client_.failure.value_or("");
  ASSERT_TRUE(server_.keys) << server_.failure.value_or("");
  EXPECT_EQ(client_.dtls.state(), DtlsTransport::State::connected);
  EXPECT_EQ(server_.dtls.state(), DtlsTransport::State::connected);
  // The unit prefers AES-GCM when the browser offers it, as both ends here do.
  EXPECT_EQ(server_.keys->profile, SrtpProfile::aead_aes128_gcm);
  EXPECT_EQ(client_.keys->local, server_.keys->remote);
  EXPECT_EQ(client_.keys->remote, server_.keys->local);
  EXPECT_NE(client_.keys->local, client_.keys->remote);
  EXPECT_EQ(server_.keys->local.size(), 28u);  // 16-byte key, 12-byte salt

  // Protect on one side, unprotect on the other, both ways, RTP and RTCP.
  SrtpSession client_out(client_.keys->profile, client_.keys->local, SrtpSession::Direction::outbound);
  SrtpSession server_in(server_.keys->profile, server_.keys->remote, SrtpSession::Direction::inbound);
  SrtpSession server_out(server_.keys->profile, server_.keys->local, SrtpSession::Direction::outbound);
  SrtpSession client_in(client_.keys->profile, client_.keys->remote, SrtpSession::Direction::inbound);
  Bytes packet = kRtp;
  ASSERT_TRUE(client_out.protect_rtp(packet));
  EXPECT_EQ(packet.size(), kRtp.size() + 16);  // the GCM tag
  EXPECT_FALSE(std::equal(kRtp.begin() + 12, kRtp.end(), packet.begin() + 12));
  ASSERT_TRUE(server_in.unprotect_rtp(packet));
  EXPECT_EQ(packet, kRtp);

  Bytes report = kRtcp;
  ASSERT_TRUE(server_out.protect_rtcp(report));
  ASSERT_TRUE(client_in.unprotect_rtcp(report));
  EXPECT_EQ(report, kRtcp);

  // The wrong direction's key does not open it.
  Bytes misrouted = kRtp;
  ASSERT_TRUE(client_out.protect_rtp(misrouted));
  EXPECT_FALSE(client_in.unprotect_rtp(misrouted));

  // close_notify reaches the other side.
  client_.dtls.close();
  run(client_, server_);
  EXPECT_TRUE(server_.closed);
}

TEST_F(DtlsSrtpTest, RefusesACertificateThatDoesNotMatchTheDescription) {
  const DtlsCertificate stranger = DtlsCertificate::generate();
  client_.dtls.set_remote_fingerprint(server_cert_.fingerprint());
  server_.dtls.set_remote_fingerprint(stranger.fingerprint());
  server_.dtls.start();
  client_.dtls.start();
  run(client_, server_);
  EXPECT_FALSE(server_.keys);
  EXPECT_EQ(server_.dtls.state(), DtlsTransport::State::failed);
  ASSERT_TRUE(server_.failure);
  EXPECT_NE(server_.failure->find("certificate verify failed"), std::string::npos) << *server_.failure;
  // Refused before the server's Finished: the client gets an alert, never keys.
  EXPECT_FALSE(client_.keys);
  EXPECT_EQ(client_.dtls.state(), DtlsTransport::State::failed);
}

TEST_F(DtlsSrtpTest, RetransmitsALostFlight) {
  client_.dtls.set_remote_fingerprint(server_cert_.fingerprint());
  server_.dtls.set_remote_fingerprint(client_cert_.fingerprint());
  server_.dtls.start();
  client_.dtls.start();
  ASSERT_FALSE(client_.outbox.empty());
  client_.outbox.clear();  // the ClientHello is lost
  // OpenSSL keeps the retransmission timer on the system clock, so this waits it out (400 ms).
  const auto left = client_.dtls.timeout();
  ASSERT_TRUE(left);
  EXPECT_LE(*left, std::chrono::milliseconds(400));
  std::this_thread::sleep_for(*left + std::chrono::milliseconds(20));
  client_.dtls.handle_timeout();
  ASSERT_FALSE(client_.outbox.empty());
  run(client_, server_);
  EXPECT_TRUE(client_.keys);
  EXPECT_TRUE(server_.keys);
}

TEST(SrtpSession, ProtectsWithAesCmAndDetectsTampering) {
  Bytes key(30);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  SrtpSession out(SrtpProfile::aes128_cm_sha1_80, key, SrtpSession::Direction::outbound);
  SrtpSession in(SrtpProfile::aes128_cm_sha1_80, key, SrtpSession::Direction::inbound);

  Bytes packet = kRtp;
  ASSERT_TRUE(out.protect_rtp(packet));
  EXPECT_EQ(packet.size(), kRtp.size() + 10);  // HMAC-SHA1-80 tag
  Bytes tampered = packet;
  tampered[14] ^= 1;
  EXPECT_FALSE(in.unprotect_rtp(tampered));
  ASSERT_TRUE(in.unprotect_rtp(packet));
  EXPECT_EQ(packet, kRtp);

  Bytes report = kRtcp;
  ASSERT_TRUE(out.protect_rtcp(report));
  EXPECT_EQ(report.size(), kRtcp.size() + 4 + 10);  // SRTCP index and tag
  ASSERT_TRUE(in.unprotect_rtcp(report));
  EXPECT_EQ(report, kRtcp);

  EXPECT_THROW(SrtpSession(SrtpProfile::aes128_cm_sha1_80, Bytes(16), SrtpSession::Direction::inbound),
               std::invalid_argument);
}

}  // namespace
}  // namespace kavro::sfu
