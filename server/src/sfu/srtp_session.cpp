#include "sfu/srtp_session.h"

#include <srtp2/srtp.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace kavro::sfu {
namespace {

// libsrtp's process-wide tables; initialised once, on first use, and kept for the process.
void ensure_srtp_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (srtp_init() != srtp_err_status_ok) throw std::runtime_error("libsrtp failed to initialise");
  });
}

std::size_t key_and_salt_size(SrtpProfile profile) {
  return profile == SrtpProfile::aead_aes128_gcm ? SRTP_AES_GCM_128_KEY_LEN_WSALT : SRTP_AES_ICM_128_KEY_LEN_WSALT;
}

using Transform = srtp_err_status_t (*)(srtp_t, void*, int*);

bool apply(srtp_t session, Transform transform, Bytes& packet, bool grows) {
  if (packet.empty() || packet.size() > 65535) return false;
  int length = static_cast<int>(packet.size());
  if (grows) packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);  // room for the tag and SRTCP index
  const srtp_err_status_t status = transform(session, packet.data(), &length);
  if (status != srtp_err_status_ok) {
    if (grows) packet.resize(packet.size() - SRTP_MAX_TRAILER_LEN - 4);
    return false;
  }
  packet.resize(static_cast<std::size_t>(length));
  return true;
}

}  // namespace

SrtpSession::SrtpSession(SrtpProfile profile, ByteView key_and_salt, Direction direction) {
  ensure_srtp_library();
  if (key_and_salt.size() != key_and_salt_size(profile)) throw std::invalid_argument("wrong SRTP key length");

  srtp_policy_t policy{};
  if (profile == SrtpProfile::aead_aes128_gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  policy.ssrc.type = direction == Direction::inbound ? ssrc_any_inbound : ssrc_any_outbound;
  Bytes key(key_and_salt.begin(), key_and_salt.end());
  policy.key = key.data();
  // Wide enough for video bursts and retransmissions that arrive late.
  policy.window_size = 1024;
  // We forward: a retransmission may repeat a sequence number we already protected.
  policy.allow_repeat_tx = 1;
  const srtp_err_status_t status = srtp_create(&session_, &policy);
  if (status != srtp_err_status_ok) {
    session_ = nullptr;
    throw std::runtime_error("libsrtp refused the session: " + std::to_string(static_cast<int>(status)));
  }
}

SrtpSession::~SrtpSession() {
  if (session_) srtp_dealloc(session_);
}

bool SrtpSession::protect_rtp(Bytes& packet) {
  return apply(
      session_, [](srtp_t s, void* p, int* n) { return srtp_protect(s, p, n); }, packet, true);
}

bool SrtpSession::protect_rtcp(Bytes& packet) {
  return apply(
      session_, [](srtp_t s, void* p, int* n) { return srtp_protect_rtcp(s, p, n); }, packet, true);
}

bool SrtpSession::unprotect_rtp(Bytes& packet) {
  return apply(
      session_, [](srtp_t s, void* p, int* n) { return srtp_unprotect(s, p, n); }, packet, false);
}

bool SrtpSession::unprotect_rtcp(Bytes& packet) {
  return apply(
      session_, [](srtp_t s, void* p, int* n) { return srtp_unprotect_rtcp(s, p, n); }, packet, false);
}

}  // namespace kavro::sfu
