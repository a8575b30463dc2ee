#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace kavro::realtime {

struct EioOptions {
  std::chrono::milliseconds ping_interval{25'000};
  std::chrono::milliseconds ping_timeout{20'000};
  // How long a WebSocket may take from its probe to the upgrade packet.
  std::chrono::milliseconds upgrade_timeout{10'000};
  // The largest text message or polling request body a client may send once one of its
  // namespace connections has been let in by that namespace's authenticator.
  std::size_t max_payload = 1'000'000;
  // Until then, so that whoever reaches the port cannot make the server hold large messages.
  std::size_t max_unauthenticated_payload = 1'000'000;
  // The largest binary WebSocket message once let in (an upload travels as one); before that no
  // binary message is taken, and a text message is never this large.
  std::size_t max_binary_payload = 1'000'000;
  // What may wait for a slow client (a polling client between requests, a WebSocket that reads
  // slowly); beyond it the connection is closed, and the client reconnects and reloads.
  std::size_t max_buffered_bytes = 16 * 1024 * 1024;
  std::size_t max_sessions = 20'000;
  // Of them, what one address (an IPv6 /64) may hold.
  std::size_t max_sessions_per_address = 4096;

  // Before sign-in: never more than after.
  std::size_t unauthenticated_limit() const { return std::min(max_payload, max_unauthenticated_payload); }
};

}  // namespace kavro::realtime
