#include "app/secret_file.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kavro::app {
namespace {

std::variant<Secret, ConfigError> read_secret(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return ConfigError{"cannot read " + path.string()};
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  auto secret = Secret::from_hex(*text);
  if (!secret) return ConfigError{path.string() + " is damaged (it must hold 64 hexadecimal digits)"};
  return *secret;
}

}  // namespace

std::variant<Secret, ConfigError> load_or_create_secret(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kSecretFileName;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return read_secret(path);

  if (sodium_init() < 0) return ConfigError{"libsodium could not start"};
  std::array<unsigned char, Secret::kSize> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  const Secret secret(bytes);
  sodium_memzero(bytes.data(), bytes.size());

  // O_EXCL: two servers starting on one folder at once keep the first one's secret.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_secret(path);
    return ConfigError{"cannot create " + path.string() + ": " + std::strerror(errno)};
  }
  const std::string text = secret.to_hex() + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    std::filesystem::remove(path, ec);
    return ConfigError{"cannot write " + path.string()};
  }
  return secret;
}

}  // namespace kavro::app
