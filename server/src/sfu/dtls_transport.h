#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sfu/byte_io.h"
#include "sfu/dtls_certificate.h"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using BIO = struct bio_st;
using BIO_METHOD = struct bio_method_st;
using X509_STORE_CTX = struct x509_store_ctx_st;

namespace kavro::sfu {

enum class DtlsRole { client, server };

// The SRTP protection profiles of the use_srtp extension (RFC 5764, RFC 7714).
enum class SrtpProfile { aes128_cm_sha1_80, aead_aes128_gcm };

// Master key and salt, concatenated, for each direction, from the DTLS exporter (RFC 5764 4.2).
struct SrtpKeys {
  SrtpProfile profile;
  Bytes local;   // protects what we send
  Bytes remote;  // unprotects what we receive
};

// DTLS 1.2 over datagrams handed in and out as bytes: no socket inside. The handshake is
// accepted only when the peer's certificate matches the fingerprint of its description.
class DtlsTransport {
 public:
  class Listener {
   public:
    virtual void on_dtls_send(ByteView datagram) = 0;
    virtual void on_dtls_connected(const SrtpKeys& keys) = 0;
    virtual void on_dtls_failed(std::string_view reason) = 0;
    virtual void on_dtls_closed() = 0;

   protected:
    ~Listener() = default;
  };

  enum class State { idle, connecting, connected, failed, closed };

  DtlsTransport(const DtlsCertificate& certificate, DtlsRole role, Listener& listener);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  void set_remote_fingerprint(const Fingerprint& fingerprint) { remote_fingerprint_ = fingerprint; }
  const std::optional<Fingerprint>& remote_fingerprint() const { return remote_fingerprint_; }

  // The client sends its ClientHello; the server waits for one.
  void start();
  void receive(ByteView datagram);
  // Time left until the next retransmission, while a flight is outstanding.
  std::optional<std::chrono::milliseconds> timeout() const;
  void handle_timeout();
  // Sends close_notify.
  void close();

  State state() const { return state_; }

 private:
  struct FreeSsl {
    void operator()(SSL* p) const;
  };
  struct FreeCtx {
    void operator()(SSL_CTX* p) const;
  };

  static int bio_write(BIO* bio, const char* data, int size);
  static int verify_certificate(int preverified, X509_STORE_CTX* store);
  bool matches_description(X509* certificate) const;
  static BIO_METHOD* datagram_method();
  void advance_handshake();
  void on_handshake_done();
  void fail(std::string reason);
  void flush();

  DtlsRole role_;
  Listener& listener_;
  State state_ = State::idle;
  std::optional<Fingerprint> remote_fingerprint_;
  std::unique_ptr<SSL_CTX, FreeCtx> ctx_;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  BIO* incoming_ = nullptr;  // owned by ssl_
  std::deque<Bytes> outgoing_;
};

}  // namespace kavro::sfu
