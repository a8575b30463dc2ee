#pragma once

// The WebSocket framing of RFC 6455, section 5, as a server speaks it: pure, no I/O, so that it
// is tested byte by byte and fuzzed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavro::net {

enum class WsOpcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xa,
};

// The close codes a server sends (RFC 6455, 7.4.1).
enum class WsCloseCode : std::uint16_t {
  normal = 1000,
  going_away = 1001,
  protocol_error = 1002,
  invalid_payload = 1007,  // a text message that is not UTF-8
  too_big = 1009,
};

// The header of one whole (FIN) server frame: never masked (RFC 6455, 5.1), its length in the
// shortest form.
struct WsFrameHeader {
  std::array<std::uint8_t, 10> bytes{};
  std::uint8_t size = 0;
};
WsFrameHeader ws_frame_header(WsOpcode opcode, std::uint64_t payload_size);

// The payload of a close frame: the code, big-endian.
std::array<std::uint8_t, 2> ws_close_payload(WsCloseCode code);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Turns the bytes a client sends into whole messages and control frames. A client's frames must
// be masked, in the shortest length form, without extension bits; control frames are short and
// whole and may come between the frames of a message. Text must be UTF-8. After the client's
// close frame, or after an error, it reads nothing more.
class WsFrameReader {
 public:
  class Listener {
   public:
    // A whole message; its bytes are the listener's.
    virtual void on_message(bool binary, std::vector<std::uint8_t> payload) = 0;
    // To be answered with a pong of the same payload.
    virtual void on_ping(std::span<const std::uint8_t> payload) = 0;
    // A binary message is about to grow past Limits::binary_unasked: its bytes so far, and its
    // size with the rest of its current frame. The reader holds until answer().
    virtual void on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) = 0;
    // The client's close frame: its code, or nothing when it gave none.
    virtual void on_close(std::optional<std::uint16_t> code) = 0;

   protected:
    ~Listener() = default;
  };

  struct Limits {
    std::size_t text = 1024 * 1024;
    std::size_t binary = 1024 * 1024;
    // A binary message grows this far before the listener is asked whether it may grow further.
    std::size_t binary_unasked = SIZE_MAX;
  };

  WsFrameReader() = default;
  explicit WsFrameReader(Limits limits) : limits_(limits) {}

  // From the next frame on.
  void set_limits(Limits limits) { limits_ = limits; }

  // Reads all of `bytes`; the code to close the connection with when they break the protocol or a
  // limit.
  std::optional<WsCloseCode> feed(std::span<const std::uint8_t> bytes, Listener& listener);

  // What is left of the data frame being read (0 between frames and in control frames). When that
  // is large, the bytes can go straight into place: direct_room() hands out room for the next part
  // of it, and commit() takes what was read there.
  std::uint64_t frame_remaining() const;
  std::span<std::uint8_t> direct_room();
  std::optional<WsCloseCode> commit(std::size_t bytes, Listener& listener);

  // Waiting for answer() after on_binary_head: nothing more is read meanwhile.
  bool held() const { return state_ == State::held; }
  // How large the held message may grow (at least what it holds and within Limits::binary), or
  // nothing to read the rest of it without keeping it or delivering it. Then goes on with the
  // bytes that came after the hold.
  std::optional<WsCloseCode> answer(std::optional<std::size_t> ceiling, Listener& listener);

  // Nothing of a frame or message is held: between messages.
  bool idle() const { return state_ == State::header && head_size_ == 0 && !in_message_; }
  bool finished() const { return state_ == State::done; }

 private:
  enum class State { header, payload, held, done };

  // What of the current data frame may be kept before asking (all of it for text).
  std::uint64_t room() const;
  // Holds the message if it may not grow without asking; `rest` is what was not read yet.
  bool hold_at_ceiling(std::span<const std::uint8_t> rest, Listener& listener);

  // A whole header is in: the frame it starts.
  std::optional<WsCloseCode> take_header(Listener& listener);
  std::optional<WsCloseCode> end_frame(Listener& listener);
  void unmask(std::uint8_t* data, std::size_t size);
  std::optional<WsCloseCode> fail(WsCloseCode code);

  Limits limits_;
  State state_ = State::header;
  std::array<std::uint8_t, 14> head_{};
  std::size_t head_size_ = 0;

  // The frame being read.
  WsOpcode opcode_ = WsOpcode::continuation;
  bool fin_ = false;
  std::uint64_t remaining_ = 0;
  std::array<std::uint8_t, 4> mask_{};
  std::size_t mask_offset_ = 0;

  // The message being read, and a control frame's payload.
  bool in_message_ = false;
  bool binary_ = false;
  // The held message's bound, and whether its rest is read only to be dropped.
  std::size_t ceiling_ = SIZE_MAX;
  bool dropping_ = false;
  std::vector<std::uint8_t> held_;
  std::vector<std::uint8_t> message_;
  std::size_t direct_from_ = 0;  // where the room direct_room() handed out starts
  std::array<std::uint8_t, 125> control_{};
  std::size_t control_size_ = 0;
};

}  // namespace kavro::net
