#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kavro::net {

// What limits per address count by: an IPv4 address, or the /64 network of an IPv6 address (one
// host usually has a whole /64); an IPv4-mapped IPv6 address counts as its IPv4 address.
std::string address_key(std::string_view ip);

// How many places (connections, sessions) each address holds, against a share per address.
// Thread-safe: listeners on several loops may count against one share.
class AddressShare {
 public:
  explicit AddressShare(std::size_t per_address);

  // One place of one address, given back when the lease goes.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

   private:
    friend class AddressShare;
    struct State;
    Lease(std::shared_ptr<State> state, std::string key) : state_(std::move(state)), key_(std::move(key)) {}
    void release();
    std::shared_ptr<State> state_;
    std::string key_;
  };

  // A place for that peer address, or nothing when its address key holds its share.
  std::optional<Lease> take(std::string_view address);
  std::size_t held(std::string_view address) const;

 private:
  std::shared_ptr<Lease::State> state_;
};

}  // namespace kavro::net
