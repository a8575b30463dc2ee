#pragma once

// Internal to the realtime layer: features use Realtime, Namespace and Socket.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "realtime/eio_socket.h"
#include "realtime/namespace.h"
#include "realtime/realtime_options.h"
#include "realtime/sio_packet.h"

namespace kavro::realtime {

// What every connection of one Realtime shares; it outlives none of them on purpose: a
// connection that finds it gone does nothing.
struct RealtimeContext {
  RealtimeContext(base::Scheduler& s, RealtimeOptions o) : scheduler(s), options(std::move(o)) {}
  Namespace* find(std::string_view name) const {
    const auto found = namespaces.find(name);
    return found == namespaces.end() ? nullptr : found->second.get();
  }

  base::Scheduler& scheduler;
  RealtimeOptions options;
  std::map<std::string, std::unique_ptr<Namespace>, std::less<>> namespaces;
  SocketId last_socket_id = 0;
};

// socket.io-client's parser takes at most this many attachments in one packet by default and
// drops the connection on more; bots and other clients keep that default.
inline constexpr std::size_t kClientMaxAttachments = 10;

// The frames of one packet: its text, then its attachments as binary messages. A packet with
// more attachments than a client takes is not sent: an acknowledgement becomes the error
// "answer_too_large", anything else is dropped (both logged).
std::vector<EioFrame> frames_of(const SioPacket& packet);

// The Socket.IO side of one Engine.IO connection: its decoder and its sockets, one per
// namespace it joined.
class SioConnection : public EioSocket::Listener, public std::enable_shared_from_this<SioConnection> {
 public:
  SioConnection(std::weak_ptr<RealtimeContext> context, std::weak_ptr<EioSocket> engine, std::string remote_address);

  void start();
  void on_text(std::string text) override;
  void on_binary(std::vector<std::uint8_t> bytes) override;
  std::optional<std::size_t> on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) override;
  void on_close(std::string_view reason) override;

  void send(std::span<const EioFrame> frames) const;
  // A socket the server disconnected; the last one takes the connection with it.
  void forget(const Socket& socket);

 private:
  void take(ParseResult<std::optional<SioPacket>, SioError> decoded, bool was_awaiting);
  void handle(SioPacket packet);
  void connect(RealtimeContext& context, const SioPacket& packet);
  std::shared_ptr<Socket> socket_for(std::string_view nsp) const;
  void fail(SioError error);
  // Binary packets only once a namespace let the connection in, with attachments as large as
  // the event takes (Namespace::attachment_limit); a packet whose attachments stall is given up
  // with its connection.
  void track_attachments(RealtimeContext& context);

  std::weak_ptr<RealtimeContext> context_;
  std::weak_ptr<EioSocket> engine_;
  std::string remote_address_;
  SioDecoder decoder_;
  std::map<std::string, std::shared_ptr<Socket>, std::less<>> sockets_;
  base::Timer connect_timer_;
  base::Timer attachment_timer_;
  // What the admissions of the pending packet's large attachments hold, until it is handled;
  // the last is of the attachment `last_admitted_` counts (an attachment in several frames is
  // admitted again, whole, each time it grows past what it was admitted at).
  std::vector<AttachmentHold> holds_;
  std::size_t last_admitted_ = 0;
};

}  // namespace kavro::realtime
