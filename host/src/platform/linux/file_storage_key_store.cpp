#include "platform/linux/file_storage_key_store.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavro {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void fail(const std::string& what) {
  throw StorageKeyError("the storage key " + what + ": " + std::strerror(errno));
}

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || std::filesystem::exists(folder)) return;
  make_private_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) fail("folder cannot be made");
}

StorageKey read_key(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("file cannot be examined");
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    throw StorageKeyError("the storage key file is not this user's");
  if ((info.st_mode & 077) != 0) throw StorageKeyError("the storage key file is readable by others");
  if (info.st_size != static_cast<off_t>(StorageKey().size())) throw StorageKeyError("the storage key file is damaged");
  StorageKey key{};
  std::size_t got = 0;
  while (got < key.size()) {
    const auto n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("file cannot be read");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

StorageKey new_key() {
  StorageKey key{};
  std::size_t got = 0;
  while (got < key.size()) {
    const auto n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot be made");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

void write_all(int fd, const StorageKey& key) {
  std::size_t put = 0;
  while (put < key.size()) {
    const auto n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("file cannot be written");
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("file cannot be written");
}

}  // namespace

FileStorageKeyStore::FileStorageKeyStore(std::filesystem::path file) : file_(std::move(file)) {}

StorageKey FileStorageKeyStore::storage_key() {
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd existing(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (existing.get() >= 0) return read_key(existing.get());
    if (errno != ENOENT) fail("file cannot be opened");
    make_private_folders(file_.parent_path());
    // Another process may make it first: then the next round reads that one.
    Fd created(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (created.get() < 0) {
      if (errno == EEXIST) continue;
      fail("file cannot be made");
    }
    const auto key = new_key();
    write_all(created.get(), key);
    return key;
  }
  throw StorageKeyError("the storage key file keeps changing");
}

std::filesystem::path default_storage_key_file() {
  const auto data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
  return std::filesystem::path(data) / "keys" / "e2ee-storage.key";
}

}  // namespace kavro
