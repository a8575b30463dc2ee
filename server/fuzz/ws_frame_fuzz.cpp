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

constexpr WsFrameReader::Limits kLimits{.text = 1000, .binary = 3000, .binary_unasked = 500};
// The answer to a binary message held at 500 bytes: grow to 2000 when it says it fits, else drop it.
constexpr std::size_t kCeiling = 2000;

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
  void on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) override {
    if (head.size() < kLimits.binary_unasked || head.size() >= announced) __builtin_trap();
    asked = announced <= kCeiling && head.size() < kCeiling ? std::optional(kCeiling) : std::nullopt;
    log += asked ? 'a' : 'd';
  }
  std::string log;
  std::optional<std::size_t> asked;
};

// Feeds `bytes`, answering every hold as soon as it comes.
std::optional<WsCloseCode> feed(WsFrameReader& reader, std::span<const std::uint8_t> bytes, Events& events) {
  auto error = reader.feed(bytes, events);
  while (!error && reader.held()) error = reader.answer(events.asked, events);
  return error;
}

std::string read_all(std::span<const std::uint8_t> bytes, std::size_t split) {
  WsFrameReader reader(kLimits);
  Events events;
  std::optional<WsCloseCode> error = feed(reader, bytes.first(split), events);
  if (!error) error = feed(reader, bytes.subspan(split), events);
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
