#include "net/connection_registry.h"

#include <algorithm>
#include <vector>

namespace kavro::net {
namespace {

// Near the cap, this share of it is freed at once, so that a burst does not scan for every
// connection.
constexpr std::size_t kEvictionBatchDivisor = 32;

void shut_all(const std::vector<std::weak_ptr<Closable>>& connections) {
  for (const auto& weak : connections) {
    if (const auto connection = weak.lock()) connection->shut();
  }
}

}  // namespace

std::optional<std::uint64_t> ConnectionRegistry::add(std::weak_ptr<Closable> connection, std::string_view address) {
  std::vector<std::weak_ptr<Closable>> dropped;
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    auto key = address_key(address);
    auto lease = share_.take(address);
    if (!lease) {
      if (const auto victim = oldest_idle(key)) {
        dropped.push_back(evict(*victim));
        lease = share_.take(address);
      }
    }
    const std::size_t near_cap = limits_.max_connections - limits_.max_connections / kEvictionBatchDivisor;
    if (lease && entries_.size() >= near_cap) {
      const std::size_t batch = std::max<std::size_t>(1, limits_.max_connections / kEvictionBatchDivisor);
      for (std::size_t i = 0; i < batch && !idle_.empty(); ++i) dropped.push_back(evict(idle_.begin()->second));
    }
    if (lease && entries_.size() < limits_.max_connections) {
      id = ++next_id_;
      entries_.emplace(*id, Entry{std::move(connection), std::move(key), std::move(*lease), std::nullopt});
    }
  }
  shut_all(dropped);
  return id;
}

std::optional<std::uint64_t> ConnectionRegistry::oldest_idle(std::string_view key) const {
  for (const auto& [since, id] : idle_) {
    if (entries_.at(id).key == key) return id;
  }
  return std::nullopt;
}

std::weak_ptr<Closable> ConnectionRegistry::evict(std::uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return {};
  if (found->second.idle_since) idle_.erase({*found->second.idle_since, id});
  auto connection = std::move(found->second.connection);
  entries_.erase(found);
  return connection;
}

void ConnectionRegistry::transfer(std::uint64_t id, std::weak_ptr<Closable> connection) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) found->second.connection = std::move(connection);
}

void ConnectionRegistry::set_idle(std::uint64_t id, bool idle) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  auto& since = found->second.idle_since;
  if (since) idle_.erase({*since, id});
  since.reset();
  if (idle) {
    since = Clock::now();
    idle_.emplace(*since, id);
  }
}

void ConnectionRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  evict(id);
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ConnectionRegistry::close_all() {
  std::vector<std::weak_ptr<Closable>> live;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (const auto& [id, entry] : entries_) live.push_back(entry.connection);
  }
  shut_all(live);
}

}  // namespace kavro::net
