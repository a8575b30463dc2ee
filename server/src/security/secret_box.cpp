#include "security/secret_box.h"

#include <sodium.h>

#include "security/crypto_init.h"

namespace kavro::security {

std::vector<std::uint8_t> SecretBox::seal(std::string_view secret) const {
  init_crypto();
  std::vector<std::uint8_t> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
  std::uint8_t* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), nonce, key_.bytes().data());
  return box;
}

std::variant<std::string, OpenError> SecretBox::open(std::span<const std::uint8_t> box) const {
  init_crypto();
  if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return OpenError::malformed;
  const std::uint8_t* nonce = box.data();
  const auto sealed = box.subspan(crypto_secretbox_NONCEBYTES);
  std::string secret(sealed.size() - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), sealed.data(), sealed.size(), nonce,
                                 key_.bytes().data()) != 0) {
    return OpenError::forged;
  }
  return secret;
}

}  // namespace kavro::security
