#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "net/http_responder.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "service/rate_limit.h"

namespace kavro::chat {

// The GIF provider of this deployment: the base of its API and its key. An empty base: none.
struct GifProvider {
  std::string base_url;
  std::string key;
};

// The GIFs of any of the provider answers the client reads ({data: {data: [...]}} and {data: [...]}
// with `file` renditions, {results: [...]} with `media_formats`) as one list in the formats shape:
//   {results: [{id, title, itemurl, media_formats: {gif: {url, dims?}, tinygif: {url}}}]}
// Only http and https addresses pass, texts are bounded, and at most `limit` GIFs are kept.
nlohmann::json normalize_gif_answer(const nlohmann::json& provider_answer, std::size_t limit);

// Search and trending GIFs for signed-in users, asked of the provider by the service:
//   GET /api/gifs/trending?limit=N      the provider's BASE/featured?key=&limit=
//   GET /api/gifs/search?q=TEXT&limit=N the provider's BASE/search?key=&q=&limit= (a blank q is trending)
// N is 1 to 50 (30 when absent). 503 "GIF provider not configured" without a provider; 502 when
// the provider fails or answers with something else than GIFs; 429 past the per-user limit. The
// key goes only to the provider and no address of the provider's is logged.
class GifRelay {
 public:
  static constexpr UserLimit kLimit{60, 60 * 1000};

  GifRelay(net::OutboundHttp& outbound, GifProvider provider, base::Clock clock = base::system_clock_ms);

  void trending(std::int64_t caller, const net::HttpRequest& request, net::HttpResponder respond);
  void search(std::int64_t caller, const net::HttpRequest& request, net::HttpResponder respond);

 private:
  void relay(std::int64_t caller, const net::HttpRequest& request, bool searching, net::HttpResponder respond);

  net::OutboundHttp& outbound_;
  GifProvider provider_;
  UserLimiter limiter_;
};

// Adds the two routes. `router` and `outbound` outlive them.
void add_gif_routes(net::Router& router, net::OutboundHttp& outbound, GifProvider provider);

}  // namespace kavro::chat
