#pragma once

#include <chrono>
#include <cstddef>

namespace kavro::realtime {

struct EioOptions {
  std::chrono::milliseconds ping_interval{25'000};
  std::chrono::milliseconds ping_timeout{20'000};
  // How long a WebSocket may take from its probe to the upgrade packet.
  std::chrono::milliseconds upgrade_timeout{10'000};
  // The largest message or polling request body a client may send.
  std::size_t max_payload = 1'000'000;
  // What may wait for a slow client (a polling client between requests, a WebSocket that reads
  // slowly); beyond it the connection is closed, and the client reconnects and reloads.
  std::size_t max_buffered_bytes = 16 * 1024 * 1024;
  std::size_t max_sessions = 20'000;
};

}  // namespace kavro::realtime
