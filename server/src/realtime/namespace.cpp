#include "realtime/namespace.h"

#include <stdexcept>

#include "realtime/guarded.h"
#include "realtime/sio_connection.h"
#include "realtime/sio_packet.h"

namespace kavro::realtime {

std::string user_room(std::int64_t user_id) { return scope_room("user", user_id); }

std::string scope_room(std::string_view scope, std::int64_t id) {
  return std::string(scope) + ":" + std::to_string(id);
}

std::string bot_room(std::int64_t bot_id) { return scope_room("bot", bot_id); }

Namespace::Namespace(std::string name, base::Scheduler& scheduler) : name_(std::move(name)), scheduler_(scheduler) {}

namespace {

void bind_once(std::map<std::string, EventHandler, std::less<>>& handlers, const std::string& nsp, std::string event,
               EventHandler handler) {
  if (handlers.contains(event)) {
    throw std::logic_error("the event \"" + event + "\" of namespace " + nsp + " is bound twice");
  }
  handlers.emplace(std::move(event), std::move(handler));
}

}  // namespace

void Namespace::on(std::string event, EventHandler handler) {
  bind_once(handlers_, name_, std::move(event), std::move(handler));
}

void Namespace::on(std::string event, EventHandler handler, LargeAttachments attachments) {
  on(event, std::move(handler));
  large_attachments_.emplace(std::move(event), std::move(attachments));
}

std::size_t Namespace::attachment_limit(const Socket& socket, std::string_view event, std::size_t otherwise) const {
  if (socket.session().is_bot()) return otherwise;
  const auto found = large_attachments_.find(event);
  return found == large_attachments_.end() ? otherwise : found->second.max_bytes;
}

Admission Namespace::admit_attachment(const Socket& socket, std::string_view event, std::span<const std::uint8_t> head,
                                      std::uint64_t size) const {
  const auto found = socket.session().is_bot() ? large_attachments_.end() : large_attachments_.find(event);
  if (found == large_attachments_.end() || !found->second.admit) return AttachmentHold();
  Admission admission = Refusal{"Internal error"};
  run_guarded("attachment admission of " + std::string(event),
              [&] { admission = found->second.admit(socket, head, size); });
  return admission;
}

void Namespace::on_bot(std::string event, EventHandler handler) {
  bind_once(bot_handlers_, name_, std::move(event), std::move(handler));
}

std::shared_ptr<Socket> Namespace::find(SocketId id) const {
  const auto found = sockets_.find(id);
  return found == sockets_.end() ? nullptr : found->second;
}

std::vector<SocketId> Namespace::sockets_of(std::int64_t user_id) const { return sockets_in(user_room(user_id)); }

std::vector<SocketId> Namespace::sockets_in(std::string_view room) const {
  const auto found = rooms_.find(room);
  if (found == rooms_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

std::size_t Namespace::room_size(std::string_view room) const {
  const auto found = rooms_.find(room);
  return found == rooms_.end() ? 0 : found->second.size();
}

bool Namespace::emit(SocketId id, std::string_view event, Args args) {
  const auto socket = find(id);
  if (!socket) return false;
  socket->emit(event, std::move(args));
  return true;
}

void Namespace::emit_with_ack(SocketId id, std::string_view event, Args args, std::chrono::milliseconds timeout,
                              AckCallback callback) {
  if (const auto socket = find(id)) return socket->emit_with_ack(event, std::move(args), timeout, std::move(callback));
  scheduler_.post([callback = std::move(callback)] {
    run_guarded("acknowledgement callback", [&] { callback(AckStatus::disconnected, {}); });
  });
}

void Namespace::add_members(std::vector<std::shared_ptr<Socket>>& out, std::string_view room, SocketId except) const {
  const auto found = rooms_.find(room);
  if (found == rooms_.end()) return;
  out.reserve(out.size() + found->second.size());
  for (const auto id : found->second) {
    if (id == except) continue;
    if (auto socket = find(id)) out.push_back(std::move(socket));
  }
}

std::vector<std::shared_ptr<Socket>> Namespace::members(std::string_view room, SocketId except) const {
  std::vector<std::shared_ptr<Socket>> out;
  add_members(out, room, except);
  return out;
}

void Namespace::send_event(const std::vector<std::shared_ptr<Socket>>& targets, std::string_view event, Args args) {
  if (targets.empty()) return;
  auto data = nlohmann::json::array();
  data.push_back(std::string(event));
  for (auto& arg : args) data.push_back(std::move(arg));
  const auto frames = frames_of(SioPacket{SioType::event, name_, std::nullopt, std::move(data)});
  for (const auto& socket : targets) {
    if (socket->connected()) socket->send_frames(frames);
  }
}

void Namespace::emit_to_room(std::string_view room, std::string_view event, Args args, SocketId except) {
  send_event(members(room, except), event, std::move(args));
}

void Namespace::emit_to_user(std::int64_t user_id, std::string_view event, Args args, SocketId except) {
  emit_to_room(user_room(user_id), event, std::move(args), except);
}

void Namespace::emit_to_users(std::span<const std::int64_t> users, std::string_view event, Args args, SocketId except) {
  std::vector<std::shared_ptr<Socket>> targets;
  for (const auto user : users) add_members(targets, user_room(user), except);
  send_event(targets, event, std::move(args));
}

void Namespace::join(SocketId id, std::string room) {
  if (const auto socket = find(id)) socket->join(std::move(room));
}

void Namespace::leave(SocketId id, std::string_view room) {
  if (const auto socket = find(id)) socket->leave(room);
}

void Namespace::join_user(std::int64_t user_id, const std::string& room) {
  for (const auto& socket : members(user_room(user_id), 0)) socket->join(room);
}

void Namespace::leave_user(std::int64_t user_id, std::string_view room) {
  for (const auto& socket : members(user_room(user_id), 0)) socket->leave(room);
}

void Namespace::disconnect(SocketId id) {
  if (const auto socket = find(id)) socket->disconnect();
}

void Namespace::disconnect_user(std::int64_t user_id) { disconnect_room(user_room(user_id)); }

void Namespace::disconnect_room(std::string_view room) {
  for (const auto& socket : members(room, 0)) socket->disconnect();
}

std::vector<std::string> Namespace::session_hashes() const {
  std::set<std::string, std::less<>> hashes;
  for (const auto& [id, socket] : sockets_) {
    if (!socket->session().token_hash.empty()) hashes.insert(socket->session().token_hash);
  }
  return {hashes.begin(), hashes.end()};
}

void Namespace::disconnect_session(std::string_view token_hash) {
  if (token_hash.empty()) return;
  std::vector<std::shared_ptr<Socket>> ended;
  for (const auto& [id, socket] : sockets_) {
    if (socket->session().token_hash == token_hash) ended.push_back(socket);
  }
  for (const auto& socket : ended) socket->disconnect();
}

AuthResult Namespace::authenticate(const ConnectRequest& request) const {
  if (!authenticator_) return Refusal{"Unauthorized"};
  AuthResult result = Refusal{"Internal error"};
  run_guarded("authenticator of " + name_, [&] { result = authenticator_(request); });
  return result;
}

void Namespace::add(const std::shared_ptr<Socket>& socket, const nlohmann::json& auth) {
  sockets_.emplace(socket->id(), socket);
  const auto& session = socket->session();
  add_to_room(*socket, session.is_bot() ? bot_room(session.bot_id) : user_room(session.user_id));
  const auto& handler = session.is_bot() ? on_bot_connect_ : on_connect_;
  if (handler) run_guarded("connect handler of " + name_, [&] { handler(*socket, auth); });
}

void Namespace::remove(const std::shared_ptr<Socket>& socket, std::string reason) {
  if (!socket->connected()) return;
  auto callbacks = socket->detach();
  const std::vector<std::string> rooms(socket->rooms_.begin(), socket->rooms_.end());
  for (const auto& room : rooms) remove_from_room(*socket, room);
  sockets_.erase(socket->id());
  auto handler = socket->session().is_bot() ? DisconnectHandler() : on_disconnect_;
  scheduler_.post([handler = std::move(handler), socket, reason = std::move(reason), callbacks = std::move(callbacks)] {
    for (const auto& callback : callbacks) {
      run_guarded("acknowledgement callback", [&] { callback(AckStatus::disconnected, {}); });
    }
    if (handler) run_guarded("disconnect handler", [&] { handler(*socket, reason); });
  });
}

void Namespace::dispatch(const std::shared_ptr<Socket>& socket, SioPacket& packet) {
  auto& data = *packet.data;
  const auto& event = data[0].get_ref<const std::string&>();
  Args args;
  args.reserve(data.size() - 1);
  for (std::size_t i = 1; i < data.size(); ++i) args.push_back(std::move(data[i]));
  const Ack ack = packet.id ? Ack(socket, *packet.id) : Ack();
  const auto& handlers = socket->session().is_bot() ? bot_handlers_ : handlers_;
  const auto found = handlers.find(event);
  if (found == handlers.end()) return ack.error("Unknown event");
  // The map's key names the handler in a failure's line; the event's own text stays in the packet.
  const auto& [name, handler] = *found;
  if (!run_guarded(name, [&] { handler(*socket, std::move(args), ack); })) ack.error("Internal error");
}

void Namespace::add_to_room(Socket& socket, std::string room) {
  if (socket.rooms_.find(room) != socket.rooms_.end()) return;
  rooms_[room].insert(socket.id());
  socket.rooms_.insert(std::move(room));
}

void Namespace::remove_from_room(Socket& socket, std::string_view room) {
  const auto member = socket.rooms_.find(room);
  if (member == socket.rooms_.end()) return;
  const auto found = rooms_.find(room);
  if (found != rooms_.end()) {
    found->second.erase(socket.id());
    if (found->second.empty()) rooms_.erase(found);
  }
  socket.rooms_.erase(member);
}

}  // namespace kavro::realtime
