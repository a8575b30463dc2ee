#include "net/address_share.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace kavro::net {

struct AddressShare::Lease::State {
  explicit State(std::size_t share) : per_address(share) {}
  std::size_t per_address;
  std::mutex mutex;
  std::unordered_map<std::string, std::size_t> held;
};

std::string address_key(std::string_view ip) {
  const std::string text(ip);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  constexpr std::array<unsigned char, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
    return std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." + std::to_string(bytes[14]) + "." +
           std::to_string(bytes[15]);
  }
  char key[32];
  std::snprintf(key, sizeof key, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1], bytes[2], bytes[3],
                bytes[4], bytes[5], bytes[6], bytes[7]);
  return key;
}

AddressShare::AddressShare(std::size_t per_address) : state_(std::make_shared<Lease::State>(per_address)) {}

AddressShare::Lease& AddressShare::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
  }
  return *this;
}

void AddressShare::Lease::release() {
  const auto state = std::move(state_);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  const auto found = state->held.find(key_);
  if (found != state->held.end() && --found->second == 0) state->held.erase(found);
}

std::optional<AddressShare::Lease> AddressShare::take(std::string_view address) {
  auto key = address_key(address);
  std::lock_guard lock(state_->mutex);
  auto& held = state_->held[key];
  if (held >= state_->per_address) {
    if (held == 0) state_->held.erase(key);
    return std::nullopt;
  }
  ++held;
  return Lease(state_, std::move(key));
}

std::size_t AddressShare::held(std::string_view address) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->held.find(address_key(address));
  return found == state_->held.end() ? 0 : found->second;
}

}  // namespace kavro::net
