#include "realtime/sio_connection.h"

#include <iostream>

#include "realtime/random_id.h"

namespace kavro::realtime {

namespace {

// The event a binary packet names; none for an acknowledgement.
std::string_view event_of(const SioPacket& packet) {
  if (packet.type != SioType::binary_event) return {};
  return (*packet.data)[0].get_ref<const std::string&>();
}

}  // namespace

std::vector<EioFrame> frames_of(const SioPacket& packet) {
  auto encoded = encode_sio_packet(packet);
  if (encoded.attachments.size() > kClientMaxAttachments) {
    std::cerr << "kavro-server: [realtime] a packet of " << encoded.attachments.size()
              << " attachments was not sent (clients take " << kClientMaxAttachments << ")\n";
    if (packet.type != SioType::ack) return {};
    const nlohmann::json refusal = {{"error", "answer_too_large"}, {"code", "answer_too_large"}};
    encoded = encode_sio_packet(SioPacket{SioType::ack, packet.nsp, packet.id, nlohmann::json::array({refusal})});
  }
  std::vector<EioFrame> frames;
  frames.reserve(1 + encoded.attachments.size());
  frames.push_back(EioFrame::text(EioType::message, encoded.text));
  for (auto& attachment : encoded.attachments) frames.push_back(EioFrame::bytes_of(std::move(attachment)));
  return frames;
}

SioConnection::SioConnection(std::weak_ptr<RealtimeContext> context, std::weak_ptr<EioSocket> engine,
                             std::string remote_address)
    : context_(std::move(context)), engine_(std::move(engine)), remote_address_(std::move(remote_address)) {
  if (const auto context = context_.lock()) decoder_ = SioDecoder(context->options.packets);
  // Nobody signed in yet: no binary packets.
  decoder_.set_max_attachment_bytes(0);
}

void SioConnection::start() {
  const auto context = context_.lock();
  if (!context) return;
  connect_timer_ = context->scheduler.start_timer(context->options.connect_timeout, [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self || !self->sockets_.empty()) return;
    if (const auto engine = self->engine_.lock()) engine->abort("connect timeout");
  });
}

void SioConnection::send(std::span<const EioFrame> frames) const {
  if (const auto engine = engine_.lock()) engine->send(frames);
}

void SioConnection::on_text(std::string text) {
  if (context_.expired()) return;
  const bool was_awaiting = decoder_.awaiting_attachments();
  take(decoder_.feed(std::move(text), false), was_awaiting);
}

void SioConnection::on_binary(std::vector<std::uint8_t> bytes) {
  if (context_.expired()) return;
  const bool was_awaiting = decoder_.awaiting_attachments();
  take(decoder_.feed(std::move(bytes)), was_awaiting);
}

void SioConnection::take(ParseResult<std::optional<SioPacket>, SioError> decoded, bool was_awaiting) {
  const auto context = context_.lock();
  if (!context) return;
  if (!decoded) return fail(decoded.error());
  if (was_awaiting != decoder_.awaiting_attachments()) track_attachments(*context);
  if (*decoded) handle(std::move(**decoded));
  if (!decoder_.awaiting_attachments()) holds_.clear();
}

std::optional<std::size_t> SioConnection::on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) {
  const auto context = context_.lock();
  const SioPacket* packet = decoder_.pending();
  const auto socket = packet ? socket_for(packet->nsp) : nullptr;
  if (!context) return std::nullopt;
  if (!packet && decoder_.awaiting_attachments()) {
    // A later attachment of a refused packet.
    decoder_.drop_attachment();
    track_attachments(*context);
    return std::nullopt;
  }
  if (!socket) {
    fail(SioError::unexpected_binary);
    return std::nullopt;
  }
  // Asked again for the attachment it admitted last: that admission gives way to this one.
  if (!holds_.empty() && last_admitted_ == decoder_.attachments_in()) holds_.pop_back();
  auto admission = socket->nsp().admit_attachment(*socket, event_of(*packet), head, announced);
  if (auto* refusal = std::get_if<Refusal>(&admission)) {
    if (packet->id) {
      socket->send_packet(SioPacket{SioType::ack, packet->nsp, packet->id,
                                    nlohmann::json::array({{{"error", std::move(refusal->message)}}})});
    }
    decoder_.drop_attachment();
    holds_.clear();
    track_attachments(*context);
    return std::nullopt;
  }
  // Past what the event takes (or any, for most events): the packet is no client's.
  if (announced > decoder_.attachment_room()) {
    fail(SioError::attachments_too_large);
    return std::nullopt;
  }
  holds_.push_back(std::move(std::get<AttachmentHold>(admission)));
  last_admitted_ = decoder_.attachments_in();
  return static_cast<std::size_t>(announced);
}

void SioConnection::track_attachments(RealtimeContext& context) {
  if (!decoder_.awaiting_attachments()) return attachment_timer_.cancel();
  if (const SioPacket* packet = decoder_.pending()) {
    const auto socket = socket_for(packet->nsp);
    const auto otherwise = context.options.packets.max_attachment_bytes;
    decoder_.set_max_attachment_bytes(socket ? socket->nsp().attachment_limit(*socket, event_of(*packet), otherwise)
                                             : otherwise);
  }
  attachment_timer_ = context.scheduler.start_timer(context.options.attachment_timeout, [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    std::cerr << "kavro-server: [realtime] closing a connection whose attachments did not come in time\n";
    if (const auto engine = self->engine_.lock()) engine->abort("attachment timeout");
  });
}

void SioConnection::fail(SioError error) {
  std::cerr << "kavro-server: [realtime] closing a connection that sent a bad packet (" << static_cast<int>(error)
            << ")\n";
  if (const auto engine = engine_.lock()) engine->abort("parse error");
}

std::shared_ptr<Socket> SioConnection::socket_for(std::string_view nsp) const {
  const auto found = sockets_.find(nsp);
  return found == sockets_.end() ? nullptr : found->second;
}

void SioConnection::handle(SioPacket packet) {
  const auto context = context_.lock();
  if (!context) return;
  auto self = shared_from_this();
  switch (packet.type) {
    case SioType::connect:
      return connect(*context, packet);
    case SioType::disconnect:
      if (auto socket = socket_for(packet.nsp)) {
        sockets_.erase(packet.nsp);
        socket->nsp().remove(socket, "client namespace disconnect");
      }
      return;
    case SioType::event:
    case SioType::binary_event:
      // A namespace this connection is not in: a late packet of one the server just left.
      if (auto socket = socket_for(packet.nsp)) socket->nsp().dispatch(socket, packet);
      return;
    case SioType::ack:
    case SioType::binary_ack:
      if (auto socket = socket_for(packet.nsp)) {
        auto& data = *packet.data;
        socket->resolve_ack(*packet.id,
                            Args(std::make_move_iterator(data.begin()), std::make_move_iterator(data.end())));
      }
      return;
    case SioType::connect_error:
      return fail(SioError::bad_type);
  }
}

void SioConnection::connect(RealtimeContext& context, const SioPacket& packet) {
  Namespace* nsp = context.find(packet.nsp);
  const auto refuse = [&](std::string message) {
    send(frames_of(
        SioPacket{SioType::connect_error, packet.nsp, std::nullopt, nlohmann::json{{"message", std::move(message)}}}));
  };
  if (!nsp) return refuse("Invalid namespace");
  if (auto existing = socket_for(packet.nsp)) {
    // A second CONNECT to the same namespace starts it over.
    sockets_.erase(packet.nsp);
    nsp->remove(existing, "client namespace disconnect");
  }
  const nlohmann::json auth = packet.data ? *packet.data : nlohmann::json::object();
  auto result = nsp->authenticate(ConnectRequest{packet.nsp, auth, remote_address_});
  if (auto* refusal = std::get_if<Refusal>(&result)) return refuse(std::move(refusal->message));

  auto socket = std::make_shared<Socket>(++context.last_socket_id, random_id(), std::move(std::get<Session>(result)),
                                         *nsp, weak_from_this(), context.scheduler);
  sockets_.emplace(packet.nsp, socket);
  connect_timer_.cancel();
  if (const auto engine = engine_.lock()) {
    engine->set_authenticated();
    decoder_.set_max_attachment_bytes(engine->max_binary_payload());
  }
  send(frames_of(SioPacket{SioType::connect, packet.nsp, std::nullopt, nlohmann::json{{"sid", socket->wire_id()}}}));
  nsp->add(socket, auth);
}

void SioConnection::forget(const Socket& socket) {
  const auto found = sockets_.find(socket.nsp().name());
  if (found == sockets_.end() || found->second.get() != &socket) return;
  sockets_.erase(found);
  if (sockets_.empty()) {
    if (const auto engine = engine_.lock()) engine->close("server namespace disconnect");
  }
}

void SioConnection::on_close(std::string_view reason) {
  connect_timer_.cancel();
  attachment_timer_.cancel();
  holds_.clear();
  auto sockets = std::move(sockets_);
  sockets_.clear();
  if (context_.expired()) return;
  for (const auto& [nsp, socket] : sockets) socket->nsp().remove(socket, std::string(reason));
}

}  // namespace kavro::realtime
