#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/scheduler.h"

namespace kavro::net {

// Which peers a request may reach. A request to an address that users chose (a bot's event URL)
// is `public_only`: loopback, private, link-local, shared, multicast and documentation ranges
// are refused, checked on the very address the connection goes to, so a name that resolves
// elsewhere on a second look changes nothing.
enum class PeerRule { any, public_only };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct OutboundRequest {
  std::string method = "GET";
  // http or https only; redirects are never followed.
  std::string url{};
  HeaderList headers{};
  std::string body{};
  std::chrono::milliseconds connect_timeout{5'000};
  // The whole exchange; zero for none (a stream lasts as long as its answer does).
  std::chrono::milliseconds total_timeout{15'000};
  // Ends an exchange that has received nothing for this long (zero for never): a stalled peer is
  // given up, to within a second.
  std::chrono::milliseconds idle_timeout{30'000};
  // For `fetch`: a longer answer fails as too large. Streams hand their pieces on as they come.
  std::size_t max_response_bytes = 4 * 1024 * 1024;
  PeerRule peers = PeerRule::any;
};

struct OutboundResponse {
  int status = 0;
  // Names in lower case, in the order they came.
  HeaderList headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct OutboundFailure {
  enum class Kind { refused_address, timed_out, too_large, network, bad_request };
  Kind kind = Kind::network;
  // For the log: names the host at most, never the URL's path or query.
  std::string what;
};

// The answer of a `fetch`: the response (of any status), or why there is none.
struct OutboundResult {
  std::optional<OutboundFailure> failure;
  OutboundResponse response;

  bool ok() const { return !failure; }
};

// What a stream hands on, each on the loop: the status and headers once, before any piece; the
// pieces of the body as they arrive; then the end, exactly once, with the failure if it failed
// (the head may not have come then). After `cancel`, nothing more is called.
struct StreamHandlers {
  std::function<void(int status, const HeaderList& headers)> on_head;
  std::function<void(std::string piece)> on_data;
  std::function<void(std::optional<OutboundFailure> failure)> on_end;
};

class OutboundCall {
 public:
  virtual ~OutboundCall() = default;
  // Ends the exchange; called on the loop. Idempotent, and harmless once it has ended.
  virtual void cancel() = 0;
};

struct OutboundSettings {
  // Extra trust for TLS peers (a test's own certificate authority); the system's store otherwise.
  std::string ca_file{};
  // Lets `public_only` requests reach loopback addresses (tests only; off by default).
  bool allow_loopback = false;
  std::string user_agent = "kavro-server";
};

// The service's one client for requests it makes itself (the GIF provider, the music service,
// the assistant's model, bot event posts): TLS verified, time-outs on every exchange, no
// redirects, no proxies, and the peer rule above. Exchanges run on a thread of their own, so a
// slow peer never holds the loop; every callback runs on `loop`.
class OutboundHttp {
 public:
  OutboundHttp(base::Scheduler& loop, OutboundSettings settings);
  ~OutboundHttp();
  OutboundHttp(const OutboundHttp&) = delete;
  OutboundHttp& operator=(const OutboundHttp&) = delete;

  // The whole answer at once.
  std::shared_ptr<OutboundCall> fetch(OutboundRequest request, std::function<void(OutboundResult)> done);
  // The answer piece by piece.
  std::shared_ptr<OutboundCall> stream(OutboundRequest request, StreamHandlers handlers);

  const OutboundSettings& settings() const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// Whether an address (the text form of an IPv4 or IPv6 address) is one the public internet
// routes to one host: false for loopback, private, shared, link-local, multicast, reserved and
// documentation ranges, and for IPv4-mapped or translated forms of them.
bool is_public_address(std::string_view address);
bool is_loopback_address(std::string_view address);

}  // namespace kavro::net
