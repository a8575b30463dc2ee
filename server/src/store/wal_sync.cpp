#include "store/wal_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

namespace kavro::store {
namespace {

bool sync_descriptor(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The directory entry of a new log file must be on the disk too, or the file may vanish whole.
bool sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync_descriptor(fd);
  ::close(fd);
  return synced;
}

}  // namespace

WalSync::WalSync(std::filesystem::path database_file)
    : wal_file_(database_file.string() + "-wal"), folder_(database_file.parent_path()), thread_([this] { run(); }) {
  if (folder_.empty()) folder_ = ".";
}

WalSync::~WalSync() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void WalSync::when_durable(std::function<void(bool)> done) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    waiting_.push_back(std::move(done));
  }
  wake_.notify_one();
}

std::uint64_t WalSync::flushes() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

// The log file is opened by name and kept open; when SQLite has made a new one under that name
// (after the last connection closed, say), the new one is opened instead.
bool WalSync::flush() {
  struct stat named {};
  if (::stat(wal_file_.c_str(), &named) != 0) {
    // No log file: nothing committed is outside the database file, which checkpoints flush.
    return errno == ENOENT;
  }
  struct stat held {};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(wal_file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || !sync_folder(folder_)) return false;
  }
  return sync_descriptor(fd_);
}

void WalSync::run() {
  for (;;) {
    std::vector<std::function<void(bool)>> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      batch.swap(waiting_);
    }
    // Everyone in the batch asked after their commit, so this flush covers all of them.
    const bool durable = flush();
    if (!durable)
      std::cerr << "kavro-server: [store] cannot flush the write-ahead log: " << std::strerror(errno) << "\n";
    {
      std::lock_guard lock(mutex_);
      ++flushes_;
    }
    for (auto& done : batch) {
      try {
        done(durable);
      } catch (const std::exception& e) {
        std::cerr << "kavro-server: [store] a durability callback failed: " << e.what() << "\n";
      }
    }
  }
}

}  // namespace kavro::store
