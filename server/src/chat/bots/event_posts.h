#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "net/outbound_http.h"

namespace kavro::chat {

// "sha256=" and the lower-case hex HMAC-SHA256 of `body` under `secret`: the X-Kavro-Signature
// of an event post, which the receiver computes again over the raw body it got.
std::string event_signature(std::string_view secret, std::string_view body);

// Signed event posts to bots' own addresses, through the service's one outbound client: public
// addresses only (checked on the address each connection goes to), no redirects, short time-outs,
// no retries. A bot has a few posts under way at most; what comes beyond is dropped, so a slow
// receiver never piles up work. Loop thread only; nothing here waits.
class EventPoster {
 public:
  static constexpr int kMaxInFlightPerBot = 8;

  explicit EventPoster(net::OutboundHttp& outbound) : outbound_(outbound) {}

  // Posts `body` (a JSON event) to `url`, signed with `secret`. `done` sees how it went (tests
  // and the log); false when the post was dropped instead.
  bool post(std::int64_t bot_id, const std::string& url, std::string_view secret, std::string body,
            std::function<void(const net::OutboundResult&)> done = {});

 private:
  net::OutboundHttp& outbound_;
  std::shared_ptr<std::map<std::int64_t, int>> in_flight_ = std::make_shared<std::map<std::int64_t, int>>();
};

}  // namespace kavro::chat
