// WebSocket framing: any bytes from a client, fed whole and split at a point the input picks.
// Both ways must give the same messages, and whatever is delivered respects the limits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/ws_frame.h"

using namespace kavro::net;

namespace {

constexpr WsFrameReader::Limits kLimits{.text = 1000, .binary = 3000};

struct Events final : WsFrameReader::Listener {
  void on_message(bool binary, std::vector<std::uint8_t> payload) override {
    if (payload.size() > (binary ? kLimits.binary : kLimits.text)) __builtin_trap();
    if (!binary && !is_valid_utf8(payload)) __builtin_trap();
    log += binary ? 'b' : 't';
    log.append(payload.begin(), payload.end());
  }
  void on_ping(std::span<const std::uint8_t> payload) override {
    if (payload.size() > 125) __builtin_trap();
    log += 'p';
    log.append(payload.begin(), payload.end());
  }
  void on_close(std::optional<std::uint16_t> code) override { log += code ? "c" + std::to_string(*code) : "c"; }
  std::string log;
};

std::string read_all(std::span<const std::uint8_t> bytes, std::size_t split) {
  WsFrameReader reader(kLimits);
  Events events;
  std::optional<WsCloseCode> error = reader.feed(bytes.first(split), events);
  if (!error) error = reader.feed(bytes.subspan(split), events);
  if (error) events.log += "!" + std::to_string(static_cast<int>(*error));
  return events.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  if (read_all(bytes, bytes.size()) != read_all(bytes, split)) __builtin_trap();
  return 0;
}
