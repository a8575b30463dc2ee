#include "update/installer_signature.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "update/update_error.h"
#include "update/version_order.h"

namespace kavro {
namespace {

constexpr std::string_view kFormat = "kavro-installer-signature-1";
constexpr std::size_t kChunk = 1 << 16;

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

// The signed message, fed in pieces: the header, then the file.
bool feed(crypto_sign_state& state, int fd, std::string_view version) {
  const std::string header = std::string(kFormat) + "\n" + std::string(version) + "\n";
  crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(header.data()), header.size());
  std::vector<unsigned char> buffer(kChunk);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    crypto_sign_update(&state, buffer.data(), static_cast<unsigned long long>(got));
    offset += got;
  }
}

struct ParsedSignature {
  std::string version;
  std::array<unsigned char, crypto_sign_BYTES> bytes{};
};

std::optional<ParsedSignature> parse(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || json.value("format", "") != kFormat) return std::nullopt;
  const auto version = json.find("version");
  const auto signature = json.find("signature");
  if (version == json.end() || !version->is_string() || signature == json.end() || !signature->is_string()) {
    return std::nullopt;
  }
  ParsedSignature parsed;
  parsed.version = version->get<std::string>();
  const auto& encoded = signature->get_ref<const std::string&>();
  std::size_t length = 0;
  if (!is_signable_version(parsed.version) ||
      sodium_base642bin(parsed.bytes.data(), parsed.bytes.size(), encoded.data(), encoded.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != parsed.bytes.size()) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

bool is_signable_version(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  for (const char c : version) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

DetachedSignatureVerifier::DetachedSignatureVerifier(std::string_view public_key_hex) {
  ensure_sodium();
  VerifyKey key{};
  std::size_t length = 0;
  if (public_key_hex.size() == key.size() * 2 &&
      sodium_hex2bin(key.data(), key.size(), public_key_hex.data(), public_key_hex.size(), nullptr, &length, nullptr) ==
          0 &&
      length == key.size()) {
    key_ = key;
  }
}

std::optional<std::string> DetachedSignatureVerifier::signature_url(const std::string& installer_url) const {
  return installer_url + ".sig";
}

void DetachedSignatureVerifier::verify(int fd, const std::string& signature, const WantedVersion& wanted) const {
  if (!key_) throw UpdateError("Update rejected: this build of Kavro has no key to check installers with");
  const auto parsed = parse(signature);
  if (!parsed) throw UpdateError("Update rejected: the installer's signature cannot be read");
  if (wanted.expected && parsed->version != *wanted.expected) {
    throw UpdateError("Update rejected: the installer is signed as v" + parsed->version + " but v" + *wanted.expected +
                      " was expected");
  }
  if (!wanted.expected && version_lower(parsed->version, wanted.running)) {
    throw UpdateError("Update rejected: the installer is signed as v" + parsed->version + ", older than this v" +
                      wanted.running);
  }
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!feed(state, fd, parsed->version)) throw UpdateError("Update rejected: the installer cannot be read back");
  if (crypto_sign_final_verify(&state, parsed->bytes.data(), key_->data()) != 0) {
    throw UpdateError("Update rejected: the installer's signature is not valid");
  }
}

std::optional<std::string> sign_installer(int fd, std::string_view version, const SigningKey& key) {
  ensure_sodium();
  if (!is_signable_version(version)) return std::nullopt;
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!feed(state, fd, version)) return std::nullopt;
  std::array<unsigned char, crypto_sign_BYTES> bytes{};
  crypto_sign_final_create(&state, bytes.data(), nullptr, key.data());
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  const nlohmann::ordered_json text{{"format", kFormat}, {"version", version}, {"signature", encoded}};
  return text.dump() + "\n";
}

}  // namespace kavro
