#pragma once

// A self-signed certificate for 127.0.0.1 and localhost, made fresh for a test, with its PEM file
// so that a client can be told to trust it (and only it).

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kavro::testing {

class TestCertificate {
 public:
  explicit TestCertificate(const std::filesystem::path& pem_file) : pem_file_(pem_file) {
    key_.reset(EVP_EC_gen("P-256"));
    certificate_.reset(X509_new());
    if (!key_ || !certificate_) throw std::runtime_error("cannot make the test certificate");
    X509* cert = certificate_.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (extension == nullptr) throw std::runtime_error("cannot make the test certificate's extensions");
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
    if (X509_set_pubkey(cert, key_.get()) != 1 || X509_sign(cert, key_.get(), EVP_sha256()) == 0)
      throw std::runtime_error("cannot sign the test certificate");
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem_file_.c_str(), "w"), &std::fclose);
    if (!file || PEM_write_X509(file.get(), cert) != 1) throw std::runtime_error("cannot write the test certificate");
  }

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  const std::filesystem::path& pem_file() const { return pem_file_; }

 private:
  struct FreeX509 {
    void operator()(X509* p) const { X509_free(p); }
  };
  struct FreeKey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  std::filesystem::path pem_file_;
  std::unique_ptr<EVP_PKEY, FreeKey> key_;
  std::unique_ptr<X509, FreeX509> certificate_;
};

}  // namespace kavro::testing
