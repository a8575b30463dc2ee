#include "sfu/dtls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>

#include "base/ascii.h"

namespace kavro::sfu {
namespace {

constexpr long kMtu = 1200;
constexpr char kSrtpProfiles[] = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
constexpr char kCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool same_fingerprint(const Fingerprint& a, const Fingerprint& b) {
  return base::iequals(a.algorithm, b.algorithm) && base::iequals(a.value, b.value);
}

// Each DTLS write is one datagram; a memory BIO would run them together, which breaks flights
// that OpenSSL has fragmented to the MTU.
long datagram_bio_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return kMtu;
    default:
      return 0;
  }
}

int datagram_bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int datagram_bio_destroy(BIO*) { return 1; }

// Lost handshake flights are sent again after 400 ms, then at twice the last wait up to 10 s.
unsigned int retransmission_timer(SSL*, unsigned int previous_us) {
  if (previous_us == 0) return 400'000;
  return std::min(previous_us * 2, 10'000'000u);
}

}  // namespace

void DtlsTransport::FreeSsl::operator()(SSL* p) const { SSL_free(p); }
void DtlsTransport::FreeCtx::operator()(SSL_CTX* p) const { SSL_CTX_free(p); }

DtlsTransport::DtlsTransport(const DtlsCertificate& certificate, DtlsRole role, Listener& listener)
    : role_(role), listener_(listener) {
  ctx_.reset(SSL_CTX_new(DTLS_method()));
  if (!ctx_) throw std::runtime_error("cannot create the DTLS context");
  SSL_CTX* ctx = ctx_.get();
  SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, certificate.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, certificate.key()) != 1 || SSL_CTX_check_private_key(ctx) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kCiphers) != 1 || SSL_CTX_set1_groups_list(ctx, "X25519:P-256") != 1 ||
      SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfiles) != 0) {  // this one returns 0 on success
    throw std::runtime_error("cannot configure DTLS: " + openssl_error());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &DtlsTransport::verify_certificate);
  SSL_CTX_set_read_ahead(ctx, 1);

  ssl_.reset(SSL_new(ctx));
  if (!ssl_) throw std::runtime_error("cannot create the DTLS session");
  incoming_ = BIO_new(BIO_s_mem());
  BIO* outgoing = BIO_new(datagram_method());
  if (!incoming_ || !outgoing) throw std::runtime_error("cannot create the DTLS buffers");
  BIO_set_mem_eof_return(incoming_, -1);
  BIO_set_data(outgoing, this);
  SSL_set_bio(ssl_.get(), incoming_, outgoing);
  SSL_set_app_data(ssl_.get(), this);
  SSL_set_options(ssl_.get(), SSL_OP_NO_QUERY_MTU);
  DTLS_set_timer_cb(ssl_.get(), retransmission_timer);
  SSL_set_mtu(ssl_.get(), kMtu);
  if (role == DtlsRole::server) {
    SSL_set_accept_state(ssl_.get());
  } else {
    SSL_set_connect_state(ssl_.get());
  }
}

DtlsTransport::~DtlsTransport() = default;

BIO_METHOD* DtlsTransport::datagram_method() {
  // Built once and never changed: a shared read-only table.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kavro datagram");
    BIO_meth_set_write(m, &DtlsTransport::bio_write);
    BIO_meth_set_ctrl(m, datagram_bio_ctrl);
    BIO_meth_set_create(m, datagram_bio_create);
    BIO_meth_set_destroy(m, datagram_bio_destroy);
    return m;
  }();
  return method;
}

int DtlsTransport::bio_write(BIO* bio, const char* data, int size) {
  auto* self = static_cast<DtlsTransport*>(BIO_get_data(bio));
  if (size <= 0) return 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  self->outgoing_.emplace_back(bytes, bytes + size);
  return size;
}

void DtlsTransport::start() {
  if (state_ != State::idle) return;
  state_ = State::connecting;
  if (role_ == DtlsRole::client) advance_handshake();
}

void DtlsTransport::receive(ByteView datagram) {
  if (state_ == State::failed || state_ == State::closed || datagram.empty()) return;
  if (state_ == State::idle) state_ = State::connecting;
  BIO_write(incoming_, datagram.data(), static_cast<int>(datagram.size()));
  if (state_ == State::connecting) return advance_handshake();

  // Connected: alerts, a retransmitted final flight, or application data we do not use.
  std::uint8_t buffer[2048];
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (n > 0) continue;
    const int error = SSL_get_error(ssl_.get(), n);
    flush();
    if (error == SSL_ERROR_ZERO_RETURN) {
      state_ = State::closed;
      listener_.on_dtls_closed();
    } else if (error != SSL_ERROR_WANT_READ) {
      fail("read: " + openssl_error());
    }
    return;
  }
}

void DtlsTransport::advance_handshake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_.get());
  flush();
  if (result == 1) return on_handshake_done();
  const int error = SSL_get_error(ssl_.get(), result);
  if (error != SSL_ERROR_WANT_READ) fail("handshake: " + openssl_error());
}

bool DtlsTransport::matches_description(X509* certificate) const {
  if (!certificate || !remote_fingerprint_) return false;
  const auto actual = certificate_fingerprint(certificate, remote_fingerprint_->algorithm);
  return actual && same_fingerprint(*actual, *remote_fingerprint_);
}

int DtlsTransport::verify_certificate(int, X509_STORE_CTX* store) {
  // Certificates are self-signed by design: the fingerprint of the description is the whole
  // authentication. Checked here, a mismatch ends the handshake with an alert before we finish.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* self = ssl ? static_cast<const DtlsTransport*>(SSL_get_app_data(ssl)) : nullptr;
  return self && self->matches_description(X509_STORE_CTX_get_current_cert(store)) ? 1 : 0;
}

void DtlsTransport::on_handshake_done() {
  X509* peer = SSL_get1_peer_certificate(ssl_.get());
  const bool matches = matches_description(peer);
  X509_free(peer);
  if (!matches) return fail("the certificate does not match the fingerprint of the description");

  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_.get());
  if (!selected) return fail("no SRTP profile was negotiated");
  SrtpKeys keys{};
  std::size_t salt = 0;
  if (selected->id == SRTP_AEAD_AES_128_GCM) {
    keys.profile = SrtpProfile::aead_aes128_gcm;
    salt = 12;
  } else if (selected->id == SRTP_AES128_CM_SHA1_80) {
    keys.profile = SrtpProfile::aes128_cm_sha1_80;
    salt = 14;
  } else {
    return fail("unexpected SRTP profile");
  }
  constexpr std::size_t key = 16;
  // RFC 5764 4.2: client key, server key, client salt, server salt.
  Bytes material(2 * (key + salt));
  static constexpr char label[] = "EXTRACTOR-dtls_srtp";
  if (SSL_export_keying_material(ssl_.get(), material.data(), material.size(), label, sizeof label - 1, nullptr, 0,
                                 0) != 1) {
    return fail("cannot export the SRTP keys");
  }
  const auto part = [&](std::size_t offset, std::size_t size) {
    return Bytes(material.begin() + static_cast<std::ptrdiff_t>(offset),
                 material.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  Bytes client = part(0, key);
  Bytes server = part(key, key);
  append_bytes(client, part(2 * key, salt));
  append_bytes(server, part(2 * key + salt, salt));
  keys.local = role_ == DtlsRole::server ? server : client;
  keys.remote = role_ == DtlsRole::server ? client : server;
  state_ = State::connected;
  listener_.on_dtls_connected(keys);
}

std::optional<std::chrono::milliseconds> DtlsTransport::timeout() const {
  if (state_ != State::connecting) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_.get(), &tv) != 1) return std::nullopt;
  return std::chrono::milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

void DtlsTransport::handle_timeout() {
  if (state_ != State::connecting) return;
  ERR_clear_error();
  const int result = DTLSv1_handle_timeout(ssl_.get());
  flush();
  if (result < 0) fail("handshake timed out");
}

void DtlsTransport::close() {
  if (state_ != State::connected) return;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  flush();
  state_ = State::closed;
}

void DtlsTransport::fail(std::string reason) {
  state_ = State::failed;
  listener_.on_dtls_failed(reason);
}

void DtlsTransport::flush() {
  while (!outgoing_.empty()) {
    const Bytes datagram = std::move(outgoing_.front());
    outgoing_.pop_front();
    listener_.on_dtls_send(datagram);
  }
}

}  // namespace kavro::sfu
