#include "chat/bots/event_posts.h"

#include <chrono>
#include <utility>

#include "security/digest.h"

namespace kavro::chat {
namespace {

using namespace std::chrono_literals;

}  // namespace

std::string event_signature(std::string_view secret, std::string_view body) {
  return "sha256=" + security::hmac_sha256_hex(secret, body);
}

bool EventPoster::post(std::int64_t bot_id, const std::string& url, std::string_view secret, std::string body,
                       std::function<void(const net::OutboundResult&)> done) {
  auto& count = (*in_flight_)[bot_id];
  if (count >= kMaxInFlightPerBot) return false;
  ++count;
  net::OutboundRequest request{.method = "POST",
                               .url = url,
                               .headers = {{"Content-Type", "application/json"},
                                           {"User-Agent", "Kavro-Bot-Events/1"},
                                           {"X-Kavro-Signature", event_signature(secret, body)}},
                               .body = std::move(body),
                               .connect_timeout = 3s,
                               .total_timeout = 5s,
                               .idle_timeout = 5s,
                               .max_response_bytes = 16 * 1024,
                               .peers = net::PeerRule::public_only};
  outbound_.fetch(std::move(request),
                  [in_flight = in_flight_, bot_id, done = std::move(done)](net::OutboundResult result) {
                    if (const auto found = in_flight->find(bot_id); found != in_flight->end() && --found->second <= 0) {
                      in_flight->erase(found);
                    }
                    if (done) done(result);
                  });
  return true;
}

}  // namespace kavro::chat
