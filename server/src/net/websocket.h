#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "net/http_types.h"

namespace kavro::net {

struct WebSocketLimits {
  // Of text and of binary messages alike, until set_message_limits.
  std::size_t max_message_bytes = 1024 * 1024;
  // A peer that reads slower than we write is cut off once this much waits to be written.
  std::size_t max_queued_bytes = 16 * 1024 * 1024;
  // Nothing read for this long closes the connection (the protocol above pings well within it).
  std::chrono::milliseconds idle_timeout{60'000};
};

// One accepted WebSocket connection. Every call and callback is on the service's loop (its I/O may
// run on a loop of its own).
class WebSocket {
 public:
  struct Handlers {
    std::function<void(std::string text)> on_text;
    // Bytes in the container a JSON binary value keeps, so a large message goes on without a copy.
    std::function<void(std::vector<std::uint8_t> bytes)> on_binary;
    std::function<void()> on_close;  // once, when the connection is gone for any reason
    // Asked before a binary message grows past its first 64 KiB, with those bytes and its size
    // as its frame announces it: how large it may grow, or nothing to have the rest read and
    // dropped. Nothing more is read until it answered. Without it, a message is read whole.
    std::function<std::optional<std::size_t>(std::span<const std::uint8_t> head, std::uint64_t announced)>
        on_binary_head;
  };

  virtual ~WebSocket() = default;
  // Starts reading; the handlers may call send and close.
  virtual void start(Handlers handlers) = 0;
  // Queues one message. Over the queue limit the connection is closed at once.
  virtual void send(std::shared_ptr<const std::string> data, bool binary) = 0;
  // Closes after the queued messages are written.
  virtual void close() = 0;
  // Replaces WebSocketLimits::max_message_bytes, for text and binary messages each, from the next
  // frame read on.
  virtual void set_message_limits(std::size_t text_bytes, std::size_t binary_bytes) = 0;
};

// What an upgrade handler answers: a refusal as a plain HTTP response, or the limits of the new
// connection and what to do once the handshake is done.
struct WebSocketAccept {
  WebSocketLimits limits;
  std::function<void(std::shared_ptr<WebSocket>)> on_open;
};
using UpgradeResult = std::variant<HttpResponse, WebSocketAccept>;
using UpgradeHandler = std::function<UpgradeResult(const HttpRequest&)>;

}  // namespace kavro::net
