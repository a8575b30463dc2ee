#include "realtime/socket.h"

#include "realtime/guarded.h"
#include "realtime/namespace.h"
#include "realtime/sio_connection.h"
#include "realtime/sio_packet.h"

namespace kavro::realtime {
namespace {

nlohmann::json event_data(std::string_view event, Args args) {
  auto data = nlohmann::json::array();
  data.push_back(std::string(event));
  for (auto& arg : args) data.push_back(std::move(arg));
  return data;
}

}  // namespace

Ack::Ack(std::weak_ptr<Socket> socket, std::uint64_t id)
    : state_(std::make_shared<State>(State{std::move(socket), id, false})) {}

void Ack::operator()(nlohmann::json answer) const {
  Args args;
  args.push_back(std::move(answer));
  reply(std::move(args));
}

void Ack::error(std::string_view text, std::string_view code, std::optional<std::int64_t> retry_after_ms) const {
  nlohmann::json answer = {{"error", std::string(text)}};
  if (!code.empty()) answer["code"] = std::string(code);
  if (retry_after_ms) answer["retryAfterMs"] = *retry_after_ms;
  (*this)(std::move(answer));
}

void Ack::reply(Args args) const {
  if (!state_ || state_->done) return;
  state_->done = true;
  const auto socket = state_->socket.lock();
  if (!socket || !socket->connected()) return;
  auto data = nlohmann::json::array();
  for (auto& arg : args) data.push_back(std::move(arg));
  socket->send_packet(SioPacket{SioType::ack, socket->nsp().name(), state_->id, std::move(data)});
}

Socket::Socket(SocketId id, std::string wire_id, Session session, Namespace& nsp,
               std::weak_ptr<SioConnection> connection, base::Scheduler& scheduler)
    : id_(id),
      wire_id_(std::move(wire_id)),
      session_(std::move(session)),
      nsp_(nsp),
      connection_(std::move(connection)),
      scheduler_(scheduler) {}

Socket::~Socket() = default;

void Socket::join(std::string room) {
  if (connected_) nsp_.add_to_room(*this, std::move(room));
}

void Socket::leave(std::string_view room) {
  if (connected_) nsp_.remove_from_room(*this, room);
}

void Socket::emit(std::string_view event, Args args) {
  if (!connected_) return;
  send_packet(SioPacket{SioType::event, nsp_.name(), std::nullopt, event_data(event, std::move(args))});
}

void Socket::emit_with_ack(std::string_view event, Args args, std::chrono::milliseconds timeout, AckCallback callback) {
  if (!connected_) {
    scheduler_.post([callback = std::move(callback)] {
      run_guarded("acknowledgement callback", [&] { callback(AckStatus::disconnected, {}); });
    });
    return;
  }
  const auto id = ++next_ack_id_;
  auto timer = scheduler_.start_timer(timeout, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->expire_ack(id);
  });
  pending_acks_.emplace(id, PendingAck{std::move(callback), std::move(timer)});
  send_packet(SioPacket{SioType::event, nsp_.name(), id, event_data(event, std::move(args))});
}

void Socket::disconnect() {
  if (!connected_) return;
  auto self = shared_from_this();
  send_packet(SioPacket{SioType::disconnect, nsp_.name(), std::nullopt, std::nullopt});
  nsp_.remove(self, "server namespace disconnect");
  if (auto connection = connection_.lock()) connection->forget(*this);
}

void Socket::send_frames(std::span<const EioFrame> frames) const {
  if (auto connection = connection_.lock()) connection->send(frames);
}

void Socket::send_packet(const SioPacket& packet) const { send_frames(frames_of(packet)); }

void Socket::resolve_ack(std::uint64_t id, Args args) {
  const auto found = pending_acks_.find(id);
  if (found == pending_acks_.end()) return;
  auto callback = std::move(found->second.callback);
  pending_acks_.erase(found);
  run_guarded("acknowledgement callback", [&] { callback(AckStatus::answered, args); });
}

void Socket::expire_ack(std::uint64_t id) {
  const auto found = pending_acks_.find(id);
  if (found == pending_acks_.end()) return;
  auto callback = std::move(found->second.callback);
  pending_acks_.erase(found);
  run_guarded("acknowledgement callback", [&] { callback(AckStatus::timed_out, {}); });
}

std::vector<AckCallback> Socket::detach() {
  connected_ = false;
  std::vector<AckCallback> callbacks;
  for (auto& [id, pending] : pending_acks_) callbacks.push_back(std::move(pending.callback));
  pending_acks_.clear();
  return callbacks;
}

}  // namespace kavro::realtime
