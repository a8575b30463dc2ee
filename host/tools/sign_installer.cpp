// Installer signing for the update folder of the chat service:
//   kavro-sign-installer keygen KEY_FILE          new key pair; the secret half goes to KEY_FILE
//                                                  (owner only), the public half to stdout, for
//                                                  the build setting KAVRO_UPDATE_PUBLIC_KEY
//   kavro-sign-installer sign KEY_FILE INSTALLER VERSION
//                                                  writes INSTALLER.sig beside the installer
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "update/installer_signature.h"

namespace {

int usage() {
  std::cerr << "usage: kavro-sign-installer keygen KEY_FILE\n"
               "       kavro-sign-installer sign KEY_FILE INSTALLER VERSION\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "kavro-sign-installer: " << message << "\n";
  return 1;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

int keygen(const char* key_file) {
  kavro::VerifyKey public_key{};
  kavro::SigningKey secret_key{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  const int fd = ::open(key_file, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return fail(std::string("cannot create ") + key_file + " (it must not exist yet)");
  const std::string text = hex(secret_key.data(), secret_key.size()) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  sodium_memzero(secret_key.data(), secret_key.size());
  if (::close(fd) != 0 || !written) return fail(std::string("cannot write ") + key_file);
  std::cout << hex(public_key.data(), public_key.size()) << "\n";
  return 0;
}

int sign(const char* key_file, const char* installer, const char* version) {
  std::string text;
  std::getline(std::ifstream(key_file), text);
  kavro::SigningKey key{};
  std::size_t length = 0;
  if (sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
      length != key.size()) {
    return fail(std::string(key_file) + " holds no signing key");
  }
  const int fd = ::open(installer, O_RDONLY);
  if (fd < 0) return fail(std::string("cannot read ") + installer);
  const auto signature = kavro::sign_installer(fd, version, key);
  ::close(fd);
  sodium_memzero(key.data(), key.size());
  if (!signature) return fail("cannot sign: the version must be 1 to 64 visible ASCII characters");
  std::ofstream(std::string(installer) + ".sig") << *signature;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 3) return keygen(argv[2]);
  if (command == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
  return usage();
}
