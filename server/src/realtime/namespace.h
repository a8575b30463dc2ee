#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/scheduler.h"
#include "realtime/socket.h"

namespace kavro::realtime {

struct SioPacket;

// What a client's CONNECT brings to the authenticator.
struct ConnectRequest {
  std::string_view nsp;
  const nlohmann::json& auth;  // the handshake's auth payload; {} when it sent none
  std::string_view remote_address;
};
// A refused connection: the client's connect_error fires with this message.
struct Refusal {
  std::string message;
};
using AuthResult = std::variant<Session, Refusal>;
using Authenticator = std::function<AuthResult(const ConnectRequest&)>;

// The arguments are the handler's own (a large attachment can move on without a copy).
using EventHandler = std::function<void(Socket& socket, Args args, Ack ack)>;

// An attachment let in while its bytes arrive; what it holds (an account's share of bytes in
// flight) is given back when the last copy goes, once its event's handler has run.
using AttachmentHold = std::shared_ptr<const void>;
using Admission = std::variant<AttachmentHold, Refusal>;
// The attachments of an event that takes large ones (uploads): at most `max_bytes` together, and
// each binary message past its first 64 KiB admitted by `admit` from those bytes and its size
// before the rest is read. A refusal drops the rest unread and answers the event's
// acknowledgement with its message.
struct LargeAttachments {
  std::size_t max_bytes = 0;
  std::function<Admission(const Socket& socket, std::span<const std::uint8_t> head, std::uint64_t size)> admit;
};
// Runs right after the client got its CONNECT answer (the socket is in its user's room).
using ConnectHandler = std::function<void(Socket& socket, const nlohmann::json& auth)>;
// Runs on a later turn of the loop, after the socket has left every room.
using DisconnectHandler = std::function<void(Socket& socket, std::string_view reason)>;

// "user:42": every socket of a user is in it from its CONNECT on.
std::string user_room(std::int64_t user_id);
// "server:7", "channel:9", "group:3", "call:5", ...
std::string scope_room(std::string_view scope, std::int64_t id);
// "bot:4": every gateway socket of a bot is in it from its CONNECT on, and in no user's room.
std::string bot_room(std::int64_t bot_id);

// One Socket.IO namespace: its handlers, its sockets and their rooms, and the ways to reach
// them. Loop thread only; every fan-out takes its targets first and sends after, so handlers
// may join, leave and disconnect freely while it runs.
class Namespace {
 public:
  Namespace(std::string name, base::Scheduler& scheduler);
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  const std::string& name() const { return name_; }
  // The loop its sockets live on, for work that comes back from another thread.
  base::Scheduler& scheduler() const { return scheduler_; }
  // Expires with the namespace: work that comes back later checks it before touching it.
  std::weak_ptr<const void> lifetime() const { return alive_; }

  // Without an authenticator every CONNECT is refused with "Unauthorized".
  void set_authenticator(Authenticator authenticator) { authenticator_ = std::move(authenticator); }
  // One handler per event name: binding a name twice throws std::logic_error, so that no area
  // silently takes over another's event. An event with no handler is answered {error: "Unknown event"}.
  void on(std::string event, EventHandler handler);
  // The same for an event that takes large attachments; every other event's attachments hold
  // at most SioLimits::max_attachment_bytes together.
  void on(std::string event, EventHandler handler, LargeAttachments attachments);
  void on_connect(ConnectHandler handler) { on_connect_ = std::move(handler); }
  void on_disconnect(DisconnectHandler handler) { on_disconnect_ = std::move(handler); }
  // Sockets signed in as a bot (Session::is_bot) are a namespace apart: their events go to these
  // handlers only (bound once each, like `on`), their CONNECT runs only this handler, and their
  // going runs no disconnect handler. They hear only what is sent to their bot's room.
  void on_bot(std::string event, EventHandler handler);
  void on_bot_connect(ConnectHandler handler) { on_bot_connect_ = std::move(handler); }

  std::shared_ptr<Socket> find(SocketId id) const;
  std::vector<SocketId> sockets_of(std::int64_t user_id) const;
  // The sockets in the room, oldest first (ids only grow).
  std::vector<SocketId> sockets_in(std::string_view room) const;
  std::size_t size() const { return sockets_.size(); }
  // How many sockets are in the room.
  std::size_t room_size(std::string_view room) const;

  // False when that socket is gone.
  bool emit(SocketId id, std::string_view event, Args args = {});
  void emit_with_ack(SocketId id, std::string_view event, Args args, std::chrono::milliseconds timeout,
                     AckCallback callback);
  // Every socket in the room but `except` (0: none excepted); encoded once for all.
  void emit_to_room(std::string_view room, std::string_view event, Args args = {}, SocketId except = 0);
  void emit_to_user(std::int64_t user_id, std::string_view event, Args args = {}, SocketId except = 0);
  // Every socket of those users but `except`, encoded once for all (`users` holds each once).
  void emit_to_users(std::span<const std::int64_t> users, std::string_view event, Args args, SocketId except = 0);

  void join(SocketId id, std::string room);
  void leave(SocketId id, std::string_view room);
  // Every socket of the user (new sockets of that user do not join by themselves).
  void join_user(std::int64_t user_id, const std::string& room);
  void leave_user(std::int64_t user_id, std::string_view room);

  void disconnect(SocketId id);
  // Bans and sign-outs: every socket of the user is disconnected.
  void disconnect_user(std::int64_t user_id);
  // Every socket in the room (a bot whose token changed: its room).
  void disconnect_room(std::string_view room);
  // The sessions its sockets belong to, by token hash, each once.
  std::vector<std::string> session_hashes() const;
  // A session that ended: every socket opened with it is disconnected.
  void disconnect_session(std::string_view token_hash);

 private:
  friend class Socket;
  friend class SioConnection;

  AuthResult authenticate(const ConnectRequest& request) const;
  // What the attachments of `event` from `socket` may hold together (`otherwise` for most).
  std::size_t attachment_limit(const Socket& socket, std::string_view event, std::size_t otherwise) const;
  // A large attachment of `event`, before the rest of it is read.
  Admission admit_attachment(const Socket& socket, std::string_view event, std::span<const std::uint8_t> head,
                             std::uint64_t size) const;
  void add(const std::shared_ptr<Socket>& socket, const nlohmann::json& auth);
  void remove(const std::shared_ptr<Socket>& socket, std::string reason);
  void dispatch(const std::shared_ptr<Socket>& socket, SioPacket& packet);
  void add_to_room(Socket& socket, std::string room);
  void remove_from_room(Socket& socket, std::string_view room);
  // Appends the room's sockets but `except`.
  void add_members(std::vector<std::shared_ptr<Socket>>& out, std::string_view room, SocketId except) const;
  void send_event(const std::vector<std::shared_ptr<Socket>>& targets, std::string_view event, Args args);
  std::vector<std::shared_ptr<Socket>> members(std::string_view room, SocketId except) const;

  std::string name_;
  base::Scheduler& scheduler_;
  Authenticator authenticator_;
  std::map<std::string, EventHandler, std::less<>> handlers_;
  std::map<std::string, EventHandler, std::less<>> bot_handlers_;
  std::map<std::string, LargeAttachments, std::less<>> large_attachments_;
  ConnectHandler on_connect_;
  ConnectHandler on_bot_connect_;
  DisconnectHandler on_disconnect_;
  std::map<SocketId, std::shared_ptr<Socket>> sockets_;
  std::map<std::string, std::set<SocketId>, std::less<>> rooms_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

}  // namespace kavro::realtime
