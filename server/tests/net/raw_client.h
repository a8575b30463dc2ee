#pragma once

// A blocking loopback client that speaks raw bytes: HTTP/1.1 requests and whatever follows an
// upgrade. Every read gives up after 3 s, so a test that waits for a wrong answer fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavro::testing {

class RawClient {
 public:
  // `from` is the loopback address the connection comes from (127.0.0.0/8), for limits per address.
  explicit RawClient(std::uint16_t port, const char* from = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{3, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // One response (head and Content-Length body), or what came before the connection ended.
  std::string response() {
    while (true) {
      const auto head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const auto at = buffer_.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(buffer_.substr(at + 16));
        if (buffer_.size() >= head_end + 4 + length) {
          auto out = buffer_.substr(0, head_end + 4 + length);
          buffer_.erase(0, out.size());
          return out;
        }
      }
      if (!fill()) return std::exchange(buffer_, {});
    }
  }
  // The head of one response alone (the answer to a HEAD has no body, whatever its length says).
  std::string head() {
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return std::exchange(buffer_, {});
    }
    const auto end = buffer_.find("\r\n\r\n") + 4;
    auto out = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return out;
  }
  // The next `count` bytes, or nothing when the connection ends first.
  std::optional<std::string> read(std::size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return std::nullopt;
    }
    auto out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }
  // False once the server has ended the connection; looks without waiting.
  bool open_now() {
    char byte;
    const auto n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  // True when the server ends the connection (read returns 0 or fails by reset).
  bool ended() {
    while (fill()) {
    }
    return eof_;
  }

 private:
  bool fill() {
    char chunk[64 * 1024];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = n == 0 || errno == ECONNRESET;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

// A WebSocket frame as a client sends it (masked, RFC 6455 5.3), whole unless `fin` is false.
inline std::string ws_client_frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  std::string out{static_cast<char>((fin ? 0x80 : 0x00) | opcode)};
  const std::uint64_t size = payload.size();
  const int length_bytes = size < 126 ? 0 : size <= 0xffff ? 2 : 8;
  out += static_cast<char>(0x80 | (length_bytes == 0 ? size : length_bytes == 2 ? 126 : 127));
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

struct WsFrame {
  int opcode = 0;
  std::string payload;
};

// The server's next frame (servers never mask); nothing once the connection ends.
inline std::optional<WsFrame> next_ws_frame(RawClient& client) {
  const auto head = client.read(2);
  if (!head) return std::nullopt;
  std::uint64_t size = static_cast<unsigned char>((*head)[1]) & 0x7f;
  if (size >= 126) {
    const auto extended = client.read(size == 126 ? 2 : 8);
    if (!extended) return std::nullopt;
    size = 0;
    for (const char byte : *extended) size = size << 8 | static_cast<unsigned char>(byte);
  }
  auto payload = client.read(size);
  if (!payload) return std::nullopt;
  return WsFrame{static_cast<unsigned char>((*head)[0]) & 0x0f, std::move(*payload)};
}

}  // namespace kavro::testing
