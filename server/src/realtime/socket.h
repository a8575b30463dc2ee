#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/scheduler.h"
#include "net/session.h"
#include "realtime/eio_packet.h"

namespace kavro::realtime {

using net::Session;

// The arguments of an event or acknowledgement. Bytes are nlohmann binary values
// (nlohmann::json::binary(...)); they travel as Socket.IO attachments.
using Args = std::vector<nlohmann::json>;
// Unique per process for as long as it runs; never reused.
using SocketId = std::uint64_t;

enum class AckStatus { answered, timed_out, disconnected };
using AckCallback = std::function<void(AckStatus status, const Args& args)>;

class Namespace;
class Socket;
class SioConnection;
struct SioPacket;

// The acknowledgement a client asked for with its event. Only the first answer is sent; copies
// share it, so a handler may keep one for later. Without a request for one it does nothing.
class Ack {
 public:
  Ack() = default;

  bool expected() const { return state_ != nullptr; }
  // The usual answer: one object with the answer's fields.
  void operator()(nlohmann::json answer) const;
  // A failure: {error, code?, retryAfterMs?}; the client shows `error` to users.
  void error(std::string_view text, std::string_view code = {}, std::optional<std::int64_t> retry_after_ms = {}) const;
  // Any arguments.
  void reply(Args args) const;

 private:
  friend class Namespace;
  struct State {
    std::weak_ptr<Socket> socket;
    std::uint64_t id = 0;
    bool done = false;
  };
  Ack(std::weak_ptr<Socket> socket, std::uint64_t id);
  std::shared_ptr<State> state_;
};

// One client connected to one namespace, signed in as `session()`. Handlers get it by
// reference; to reach it later keep its id() and go through the Namespace (it may be gone).
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(SocketId id, std::string wire_id, Session session, Namespace& nsp, std::weak_ptr<SioConnection> connection,
         base::Scheduler& scheduler);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SocketId id() const { return id_; }
  const Session& session() const { return session_; }
  Namespace& nsp() const { return nsp_; }
  bool connected() const { return connected_; }

  void join(std::string room);
  void leave(std::string_view room);
  bool in(std::string_view room) const { return rooms_.find(room) != rooms_.end(); }
  const std::set<std::string, std::less<>>& rooms() const { return rooms_; }

  void emit(std::string_view event, Args args = {});
  // The callback runs once: with the client's answer, on time-out, or when the socket goes.
  void emit_with_ack(std::string_view event, Args args, std::chrono::milliseconds timeout, AckCallback callback);
  // Sends DISCONNECT (the client does not reconnect by itself) and, when no namespace is left
  // on the connection, closes it after that packet is delivered.
  void disconnect();

 private:
  friend class Ack;
  friend class Namespace;
  friend class SioConnection;

  struct PendingAck {
    AckCallback callback;
    base::Timer timer;
  };

  const std::string& wire_id() const { return wire_id_; }
  void send_frames(std::span<const EioFrame> frames) const;
  void send_packet(const SioPacket& packet) const;
  void resolve_ack(std::uint64_t id, Args args);
  void expire_ack(std::uint64_t id);
  // Marks the socket gone and hands back the callbacks that still waited for an answer.
  std::vector<AckCallback> detach();

  SocketId id_;
  std::string wire_id_;
  Session session_;
  Namespace& nsp_;
  std::weak_ptr<SioConnection> connection_;
  base::Scheduler& scheduler_;
  bool connected_ = true;
  std::set<std::string, std::less<>> rooms_;
  std::uint64_t next_ack_id_ = 0;
  std::map<std::uint64_t, PendingAck> pending_acks_;
};

}  // namespace kavro::realtime
