#pragma once

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "sfu/byte_io.h"
#include "sfu/ice_credentials.h"
#include "sfu/stun_message.h"

namespace kavro::sfu {

// The ICE-lite side of one peer connection (RFC 8445 section 2.5): the browser runs the checks,
// we answer valid Binding requests, learn its address from them and follow its nomination. Consent
// (RFC 7675) is the stream of valid requests; when it stops for the time-out the session is over.
class IceLite {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = boost::asio::ip::udp::endpoint;

  explicit IceLite(Clock::time_point now);

  const IceCredentials& local() const { return local_; }
  const std::optional<IceCredentials>& remote() const { return remote_; }

  // Takes the browser's credentials from a description. Different credentials after the first are
  // an ICE restart: we take fresh local credentials too, and consent starts over. True on restart.
  bool set_remote(const IceCredentials& remote, Clock::time_point now);

  // The success response for a valid Binding request from `from`, or nullopt when the request
  // fails a check (wrong user name, bad integrity or fingerprint); such requests are dropped.
  std::optional<Bytes> handle_request(const StunMessage& request, const Endpoint& from, Clock::time_point now);

  // Where to send: the nominated address, else the last address that passed a check.
  std::optional<Endpoint> destination() const;
  bool is_validated(const Endpoint& address) const;
  bool consent_expired(Clock::time_point now, Clock::duration timeout) const { return now - last_consent_ > timeout; }

 private:
  static constexpr std::size_t kMaxAddresses = 8;

  IceCredentials local_;
  std::optional<IceCredentials> remote_;
  std::vector<Endpoint> validated_;  // oldest first
  std::optional<Endpoint> nominated_;
  Clock::time_point last_consent_;
};

}  // namespace kavro::sfu
