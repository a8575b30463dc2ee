#include "sfu/dtls_certificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "sfu/random.h"

namespace kavro::sfu {

void DtlsCertificate::FreeX509::operator()(X509* p) const { X509_free(p); }
void DtlsCertificate::FreeKey::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }

std::optional<Fingerprint> certificate_fingerprint(X509* certificate, std::string_view algorithm) {
  const EVP_MD* md = nullptr;
  if (algorithm == "sha-1")
    md = EVP_sha1();
  else if (algorithm == "sha-224")
    md = EVP_sha224();
  else if (algorithm == "sha-256")
    md = EVP_sha256();
  else if (algorithm == "sha-384")
    md = EVP_sha384();
  else if (algorithm == "sha-512")
    md = EVP_sha512();
  if (!md || !certificate) return std::nullopt;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, md, digest, &length) != 1) return std::nullopt;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string value;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) value += ':';
    value += hex[digest[i] >> 4];
    value += hex[digest[i] & 0xF];
  }
  return Fingerprint{std::string(algorithm), value};
}

DtlsCertificate DtlsCertificate::generate() {
  DtlsCertificate out;
  out.key_.reset(EVP_EC_gen("P-256"));
  out.certificate_.reset(X509_new());
  if (!out.key_ || !out.certificate_) throw std::runtime_error("cannot create the DTLS certificate");

  X509* cert = out.certificate_.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), random_u64() >> 1);
  // Valid from a day ago (clock skew) for 30 days; a new one is made at every start.
  X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kavro-sfu"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (X509_set_pubkey(cert, out.key_.get()) != 1 || X509_sign(cert, out.key_.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the DTLS certificate");
  }
  out.fingerprint_ = *certificate_fingerprint(cert, "sha-256");
  return out;
}

}  // namespace kavro::sfu
