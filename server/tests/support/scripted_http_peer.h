#pragma once

// A loopback HTTP/1.1 peer on a thread of its own, for tests of what the service sends out: each
// connection's request is read and recorded, then answered by a script of byte pieces with pauses
// between them (a stalled or slow peer is a long pause). With a certificate it speaks TLS.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificate.h"

namespace kavro::testing {

struct RecordedRequest {
  std::string head;  // request line and headers, as sent
  std::string body;
};

struct ScriptStep {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
};

class ScriptedHttpPeer {
 public:
  using Script = std::function<std::vector<ScriptStep>(const RecordedRequest&)>;

  explicit ScriptedHttpPeer(Script script, const TestCertificate* tls = nullptr)
      : script_(std::move(script)), listen_fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("the scripted peer could not listen");
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (tls != nullptr) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, tls->certificate()) != 1 ||
          SSL_CTX_use_PrivateKey(ctx_, tls->key()) != 1)
        throw std::runtime_error("the scripted peer could not load its certificate");
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedHttpPeer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return std::string(ctx_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Whether the other side closed a connection while the script still had pieces to write.
  bool saw_early_close() const { return early_close_.load(); }

 private:
  // One connection at a time: enough for a test, and it keeps the order of requests plain.
  void serve() {
    while (!stopping_) {
      pollfd waiting{listen_fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      serve_one(fd);
      ::close(fd);
    }
  }

  void serve_one(int fd) {
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = nullptr;
    if (ctx_ != nullptr) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    const auto read_some = [&](char* data, int size) {
      return ssl != nullptr ? SSL_read(ssl, data, size) : static_cast<int>(::recv(fd, data, size, 0));
    };
    const auto write_all = [&](const std::string& bytes) {
      if (ssl != nullptr) return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
      return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };

    std::string in;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const int n = read_some(buffer, sizeof buffer);
      if (n <= 0) break;
      in.append(buffer, n);
    }
    if (head_end != std::string::npos) {
      RecordedRequest request{in.substr(0, head_end + 2), in.substr(head_end + 4)};
      std::size_t length = 0;
      for (const char* name : {"Content-Length: ", "content-length: "})
        if (const auto at = request.head.find(name); at != std::string::npos)
          length = std::stoul(request.head.substr(at + 16));
      while (request.body.size() < length) {
        const int n = read_some(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, n);
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const auto steps = script_(request);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        std::this_thread::sleep_for(steps[i].pause_before);
        if (!write_all(steps[i].bytes) || peer_gone(fd)) {
          if (i + 1 < steps.size()) early_close_ = true;
          break;
        }
      }
    }
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  static bool peer_gone(int fd) {
    pollfd probe{fd, POLLIN, 0};
    if (::poll(&probe, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  Script script_;
  int listen_fd_;
  std::uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> early_close_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A complete answer with a Content-Length.
inline std::string http_answer(int status, const std::string& body, const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// A script that answers every request with the same steps.
inline ScriptedHttpPeer::Script answer_with(std::vector<ScriptStep> steps) {
  return [steps = std::move(steps)](const RecordedRequest&) { return steps; };
}

}  // namespace kavro::testing
