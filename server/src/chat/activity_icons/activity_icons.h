#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/outbound_http.h"
#include "net/router.h"

namespace kavro::chat {

// The brand icons of activity lines, by a lower-case slug and six hexadecimal digits of colour.
// The chat service fetches "<base>/<slug>/<colour>" from the icon service its configuration names,
// so that clients reach no outside service, and keeps what it got for a day; concurrent asks for
// one icon wait for one fetch, and fetches are limited overall. Without a base every icon answers
// 503. Loop thread only.
class ActivityIcons {
 public:
  ActivityIcons(net::OutboundHttp* outbound, std::string base, base::Clock clock = base::system_clock_ms);

  void serve(std::string_view slug, std::string_view colour, const net::HttpResponder& respond);

 private:
  struct Icon {
    std::string type;
    std::string body;
    std::int64_t expires_at = 0;
  };
  void fetched(const std::string& key, const net::OutboundResult& result);
  net::HttpResponse answer(const Icon& icon) const;

  net::OutboundHttp* outbound_;
  std::string base_;
  base::Clock clock_;
  base::RateLimiter fetch_limit_;
  std::map<std::string, Icon> cache_;
  std::map<std::string, std::vector<net::HttpResponder>> waiting_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// GET /api/activity-icons/:slug/:colour, anonymous, as pictures are.
void add_activity_icon_route(net::Router& router, net::OutboundHttp& outbound, std::string base);

}  // namespace kavro::chat
