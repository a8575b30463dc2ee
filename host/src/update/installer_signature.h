#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// What the running program asks of an installer's version.
struct WantedVersion {
  std::optional<std::string> expected;  // exactly this one, when set
  std::string running;                  // else: never older than this one
};

// Decides whether a downloaded installer may run. One per system: the installer's own embedded
// signature where the system has one, a detached signature elsewhere.
class InstallerVerifier {
 public:
  virtual ~InstallerVerifier() = default;
  // The address of the installer's detached signature, or none when the installer carries its own.
  virtual std::optional<std::string> signature_url(const std::string& installer_url) const = 0;
  // Reads the installer through `fd`. Throws UpdateError (the rejection text) unless it is
  // genuine and of the wanted version.
  virtual void verify(int fd, const std::string& signature, const WantedVersion& wanted) const = 0;
};

using SigningKey = std::array<unsigned char, 64>;
using VerifyKey = std::array<unsigned char, 32>;

// A detached signature: "<installer>.sig", a JSON object
//   {"format": "kavro-installer-signature-1", "version": "1.60.0", "signature": "<base64>"}
// whose signature is Ed25519 (libsodium's multi-part form) over
//   "kavro-installer-signature-1\n" <version> "\n" <the installer's bytes>,
// so that the version travels signed with the file.
class DetachedSignatureVerifier : public InstallerVerifier {
 public:
  // `public_key_hex`: 64 hexadecimal digits; anything else refuses every installer.
  explicit DetachedSignatureVerifier(std::string_view public_key_hex);

  std::optional<std::string> signature_url(const std::string& installer_url) const override;
  void verify(int fd, const std::string& signature, const WantedVersion& wanted) const override;

 private:
  std::optional<VerifyKey> key_;
};

// A version as a signature may name it: 1 to 64 visible ASCII characters.
bool is_signable_version(std::string_view version);

// The signature file's text for the installer read through `fd`, or none when the version is
// not signable or the file cannot be read.
std::optional<std::string> sign_installer(int fd, std::string_view version, const SigningKey& key);

}  // namespace kavro
