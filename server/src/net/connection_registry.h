#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "net/address_share.h"

namespace kavro::net {

// Something a listener can cut off. Thread-safe: it closes on its own executor.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void shut() = 0;
};

// The open connections of one listener: stopping it closes them all, no address holds more than
// its share, and when the listener (or an address) is full, the connections that only wait for a
// request, oldest first, make room for new ones. Thread-safe.
class ConnectionRegistry {
 public:
  struct Limits {
    std::size_t max_connections;
    std::size_t per_address;
  };
  explicit ConnectionRegistry(Limits limits) : limits_(limits), share_(limits.per_address) {}

  // Counts a new connection from that peer address; nothing when there is no room even after
  // idle ones were dropped (the caller then closes it).
  std::optional<std::uint64_t> add(std::weak_ptr<Closable> connection, std::string_view address);
  // The same connection goes on as another object (an upgraded WebSocket).
  void transfer(std::uint64_t id, std::weak_ptr<Closable> connection);
  // Waiting for a request with nothing of it read yet: the first to go when room is short.
  void set_idle(std::uint64_t id, bool idle);
  void remove(std::uint64_t id);
  std::size_t size() const;
  void close_all();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::weak_ptr<Closable> connection;
    std::string key;
    AddressShare::Lease lease;
    std::optional<Clock::time_point> idle_since;
  };
  // Under the lock: forgets the entry and hands back what to shut.
  std::weak_ptr<Closable> evict(std::uint64_t id);
  std::optional<std::uint64_t> oldest_idle(std::string_view key) const;

  Limits limits_;
  AddressShare share_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> idle_;
  std::uint64_t next_id_ = 0;
  bool stopped_ = false;
};

}  // namespace kavro::net
