#pragma once

#include "sfu/byte_io.h"
#include "sfu/dtls_transport.h"

using srtp_t = struct srtp_ctx_t_*;

namespace kavro::sfu {

// One libsrtp2 session: all streams of one direction of one transport (any SSRC), keyed by the
// DTLS exporter. Packets are changed in place; a false return means drop the packet.
class SrtpSession {
 public:
  enum class Direction { inbound, outbound };

  // Throws when libsrtp refuses the key.
  SrtpSession(SrtpProfile profile, ByteView key_and_salt, Direction direction);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  bool protect_rtp(Bytes& packet);
  bool protect_rtcp(Bytes& packet);
  bool unprotect_rtp(Bytes& packet);
  bool unprotect_rtcp(Bytes& packet);

 private:
  srtp_t session_ = nullptr;
};

}  // namespace kavro::sfu
