#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kavro::net {

// Something a listener can cut off when it stops.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void shut() = 0;
};

// The open connections of one listener, so that stopping it closes them all.
class ConnectionRegistry {
 public:
  std::uint64_t add(std::weak_ptr<Closable> connection) {
    const auto id = ++next_id_;
    connections_.emplace(id, std::move(connection));
    return id;
  }
  void remove(std::uint64_t id) { connections_.erase(id); }
  std::size_t size() const { return connections_.size(); }
  bool stopped() const { return stopped_; }

  void close_all() {
    stopped_ = true;
    // Shutting one may remove others from the map: collect first.
    std::vector<std::shared_ptr<Closable>> live;
    for (const auto& [id, weak] : connections_) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    for (const auto& connection : live) connection->shut();
  }

 private:
  std::unordered_map<std::uint64_t, std::weak_ptr<Closable>> connections_;
  std::uint64_t next_id_ = 0;
  bool stopped_ = false;
};

}  // namespace kavro::net
