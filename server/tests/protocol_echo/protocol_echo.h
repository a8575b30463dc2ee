#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "app/server_config.h"
#include "realtime/namespace.h"

namespace kavro::echo {

// `kavro-protocol-echo`: the realtime layer alone, for conformance tests with the real
// socket.io-client (and engine.io-client) and for the fan-out and idle benchmarks.
struct EchoOptions {
  std::uint16_t port = 0;
  std::chrono::milliseconds ping_interval{25'000};
  std::chrono::milliseconds ping_timeout{20'000};
};

// The program's flags.
std::variant<EchoOptions, app::ConfigError> parse_echo_options(std::span<const std::string_view> args);

// On connect: "auth" with the handshake's auth payload.
// "message" -> "message-back" with the same arguments; "message-with-ack" -> acknowledged with them.
// "server-ack" (timeoutMs up to 10000, ...args) -> the server emits "server-ack:request" (...args)
//   with an acknowledgement, then "server-ack:result" ({status}, ...its arguments): status
//   "answered", "timed_out" or "disconnected".
// "room:join" (name) -> joins, acknowledged {} (names up to 256 bytes, 64 rooms a socket);
//   "room:emit" (name, payload) -> "room:message" (payload) to every other socket in that room.
// An auth payload {"refuse": text} is refused with that text.
void install_echo_handlers(realtime::Namespace& nsp);

// Serves "/" and "/custom" on 127.0.0.1, and a raw Engine.IO echo at /engine.io/ (each message
// back as it came), until SIGINT or SIGTERM.
int run_protocol_echo(const EchoOptions& options, std::size_t max_connections);

}  // namespace kavro::echo
