#include "chat/activity_icons/activity_icons.h"

#include <algorithm>
#include <string_view>

#include "base/ascii.h"

namespace kavro::chat {
namespace {

constexpr std::size_t kMaxSlugBytes = 64;
constexpr std::size_t kMaxIcons = 256;
constexpr std::size_t kMaxIconBytes = 256 * 1024;
constexpr std::int64_t kKeepMs = 24LL * 60 * 60 * 1000;
// Upstream fetches, all users together: icons are few, and a flood of made-up slugs must not
// turn the service into a relay.
constexpr int kFetchesPerWindow = 120;
constexpr std::int64_t kFetchWindowMs = 60'000;

bool slug_form(std::string_view slug) {
  return !slug.empty() && slug.size() <= kMaxSlugBytes &&
         std::all_of(slug.begin(), slug.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool colour_form(std::string_view colour) {
  return colour.size() == 6 &&
         std::all_of(colour.begin(), colour.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
}

// Only pictures are passed on.
std::string picture_type(const net::OutboundResponse& response) {
  const auto type = response.header("content-type").value_or("");
  const std::string_view bare = std::string_view(type).substr(0, type.find(';'));
  for (const std::string_view known : {"image/svg+xml", "image/png", "image/webp"}) {
    if (bare == known) return std::string(known);
  }
  return "";
}

}  // namespace

ActivityIcons::ActivityIcons(net::OutboundHttp* outbound, std::string base, base::Clock clock)
    : outbound_(outbound),
      base_(std::move(base)),
      clock_(clock),
      fetch_limit_(kFetchesPerWindow, kFetchWindowMs, std::move(clock)) {}

net::HttpResponse ActivityIcons::answer(const Icon& icon) const {
  net::HttpResponse response;
  response.body = icon.body;
  response.set_header("Content-Type", icon.type);
  response.set_header("Cache-Control", "public, max-age=86400");
  response.set_header("X-Content-Type-Options", "nosniff");
  // An icon opened on its own runs nothing.
  response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  return response;
}

void ActivityIcons::serve(std::string_view slug, std::string_view colour, const net::HttpResponder& respond) {
  if (!slug_form(slug) || !colour_form(colour)) return respond(net::make_error(404, "Not found"));
  const std::string key = std::string(slug) + "/" + std::string(colour);
  if (base_.empty() || !outbound_) return respond(net::make_error(503, "Activity icons are not configured."));
  if (const auto cached = cache_.find(key); cached != cache_.end()) {
    if (cached->second.expires_at > clock_()) return respond(answer(cached->second));
    cache_.erase(cached);
  }
  if (auto waiting = waiting_.find(key); waiting != waiting_.end()) {
    waiting->second.push_back(respond);
    return;
  }
  if (fetch_limit_.attempt("all")) return respond(net::make_error(503, "Activity icons are busy; try again soon."));
  waiting_[key].push_back(respond);
  net::OutboundRequest fetch;
  fetch.url = base_ + "/" + key;
  fetch.max_response_bytes = kMaxIconBytes;
  fetch.total_timeout = std::chrono::milliseconds(10'000);
  outbound_->fetch(std::move(fetch), [this, key, alive = std::weak_ptr<int>(alive_)](net::OutboundResult result) {
    if (!alive.expired()) fetched(key, result);
  });
}

void ActivityIcons::fetched(const std::string& key, const net::OutboundResult& result) {
  auto waiting = std::move(waiting_[key]);
  waiting_.erase(key);
  const auto type = result.ok() && result.response.status == 200 ? picture_type(result.response) : "";
  if (type.empty()) {
    const auto error = result.ok() && result.response.status == 404 ? net::make_error(404, "No such icon.")
                                                                    : net::make_error(502, "The icon service failed.");
    for (const auto& respond : waiting) respond(error);
    return;
  }
  if (cache_.size() >= kMaxIcons) cache_.erase(cache_.begin());
  const auto& icon = cache_[key] = Icon{type, result.response.body, clock_() + kKeepMs};
  for (const auto& respond : waiting) respond(answer(icon));
}

void add_activity_icon_route(net::Router& router, net::OutboundHttp& outbound, std::string base) {
  const auto icons = std::make_shared<ActivityIcons>(&outbound, std::move(base));
  router.add_deferred(
      "GET", "/api/activity-icons/:slug/:colour",
      [icons](net::RestRequest& request, net::HttpResponder respond) {
        icons->serve(request.param("slug"), request.param("colour"), respond);
      },
      net::Access::anonymous);
}

}  // namespace kavro::chat
