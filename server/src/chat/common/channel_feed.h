#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro::chat {

// A channel message just stored, by anyone: a member, a bot or a webhook.
struct ChannelPost {
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
  // As the channel's members get it pushed.
  const nlohmann::json& message;
};

// New channel messages for what follows them beyond the channel's members: the server's bots.
// The areas that store channel messages publish each one; loop thread only.
class ChannelFeed {
 public:
  using Listener = std::function<void(const ChannelPost&)>;

  void listen(Listener listener) { listeners_.push_back(std::move(listener)); }
  void publish(const ChannelPost& post) const {
    for (const auto& listener : listeners_) listener(post);
  }

 private:
  std::vector<Listener> listeners_;
};

}  // namespace kavro::chat
