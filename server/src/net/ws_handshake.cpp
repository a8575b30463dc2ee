#include "net/ws_handshake.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/ascii.h"

namespace kavro::net {
namespace {

// RFC 6455, 1.3.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// 16 bytes in padded base64 are 22 characters and "==".
bool is_key(std::string_view key) {
  return key.size() == 24 && key.ends_with("==") && std::all_of(key.begin(), key.end() - 2, [](char c) {
           return base::is_ascii_alnum(c) || c == '+' || c == '/';
         });
}

}  // namespace

std::optional<HttpResponse> websocket_handshake_refusal(const HttpRequest& request) {
  if (request.header("Sec-WebSocket-Version") != "13") {
    auto refusal = make_error(426, "WebSocket version 13 only");
    refusal.set_header("Sec-WebSocket-Version", "13");
    return refusal;
  }
  if (!is_key(request.header("Sec-WebSocket-Key"))) return make_error(400, "Bad WebSocket key");
  return std::nullopt;
}

std::string websocket_accept_response(std::string_view key) {
  const std::string input = std::string(key) + std::string(kAcceptGuid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> accept{};
  const int accept_size = EVP_EncodeBlock(accept.data(), digest.data(), static_cast<int>(digest_size));
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         std::string(reinterpret_cast<const char*>(accept.data()), static_cast<std::size_t>(accept_size)) + "\r\n\r\n";
}

}  // namespace kavro::net
