#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

using X509 = struct x509_st;
using EVP_PKEY = struct evp_pkey_st;

namespace kavro::sfu {

// The certificate fingerprint of a description (RFC 8122): hash name and upper-case hex pairs.
struct Fingerprint {
  std::string algorithm;  // "sha-256"
  std::string value;      // "AB:CD:..."
  bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of `certificate` with the named hash ("sha-1", "sha-224", "sha-256", "sha-384",
// "sha-512"); nullopt for any other name.
std::optional<Fingerprint> certificate_fingerprint(X509* certificate, std::string_view algorithm);

// A self-signed ECDSA P-256 certificate made at start: browsers check it against the SHA-256
// fingerprint that every description of ours carries, so no authority is involved.
class DtlsCertificate {
 public:
  static DtlsCertificate generate();

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  const Fingerprint& fingerprint() const { return fingerprint_; }

 private:
  struct FreeX509 {
    void operator()(X509* p) const;
  };
  struct FreeKey {
    void operator()(EVP_PKEY* p) const;
  };

  DtlsCertificate() = default;

  std::unique_ptr<EVP_PKEY, FreeKey> key_;
  std::unique_ptr<X509, FreeX509> certificate_;
  Fingerprint fingerprint_;
};

}  // namespace kavro::sfu
