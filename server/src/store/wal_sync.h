#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavro::store {

// Group commit for a database in WAL mode with synchronous=NORMAL: a commit is in the log file
// at once but reaches the disk only at the next checkpoint, so an operating system crash or a
// power loss may take the last commits away. Whoever must know that a commit is kept asks here;
// one thread flushes the log file (fdatasync) for everyone who asked meanwhile, so a burst of
// commits costs one flush, and the loop never waits for the disk.
class WalSync {
 public:
  explicit WalSync(std::filesystem::path database_file);
  ~WalSync();  // callbacks not yet called are dropped
  WalSync(const WalSync&) = delete;
  WalSync& operator=(const WalSync&) = delete;

  // Calls `done` on the flushing thread once everything committed before this call is on the
  // disk; `done` runs with false when the flush failed.
  void when_durable(std::function<void(bool durable)> done);
  // Flushes done so far (for tests and benchmarks).
  std::uint64_t flushes() const;

 private:
  void run();
  bool flush();

  std::filesystem::path wal_file_;
  std::filesystem::path folder_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void(bool)>> waiting_;
  std::uint64_t flushes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kavro::store
