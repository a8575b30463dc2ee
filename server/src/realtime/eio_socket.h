#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/scheduler.h"
#include "net/http_responder.h"
#include "net/websocket.h"
#include "realtime/eio_options.h"
#include "realtime/eio_packet.h"

namespace kavro::realtime {

// One Engine.IO connection (protocol 4): its transport (HTTP long-polling or WebSocket, and the
// upgrade from one to the other), its heartbeat and its outgoing queue. Everything runs on the
// loop thread.
//
// Heartbeat: every ping_interval the server sends a ping; a pong must come within ping_timeout
// or the connection closes ("ping timeout").
// Upgrade: a second connection, a WebSocket with this sid, sends "2probe" and gets "3probe";
// from then on a waiting poll is answered at once (with a noop when nothing is queued) so that
// the client can pause polling; its "5" switches the transport and flushes the queue over it.
// Polling bodies are handled one packet a turn of the loop, as a WebSocket's messages are, and
// answered once all of it is handled; a second body meanwhile is refused (as two polls are).
class EioSocket : public std::enable_shared_from_this<EioSocket> {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void on_text(std::string text) = 0;
    virtual void on_binary(std::vector<std::uint8_t> bytes) = 0;
    // A large binary message over the WebSocket, before the rest is read: how large it may grow,
    // or nothing to drop it (net::WebSocket::Handlers::on_binary_head).
    virtual std::optional<std::size_t> on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) = 0;
    // Once, on a later turn of the loop than the close itself.
    virtual void on_close(std::string_view reason) = 0;
  };

  enum class Transport { polling, websocket };

  EioSocket(std::string sid, const EioOptions& options, base::Scheduler& scheduler);
  ~EioSocket();
  EioSocket(const EioSocket&) = delete;
  EioSocket& operator=(const EioSocket&) = delete;

  void set_listener(std::shared_ptr<Listener> listener) { listener_ = std::move(listener); }
  // Called at once when the connection closes, so that the owner forgets it.
  void set_on_closed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

  // Queues the open packet and starts the heartbeat; the transport is the WebSocket when one
  // is given, else polling.
  void open(std::shared_ptr<net::WebSocket> ws);

  // Polling requests with this sid.
  void on_poll(net::HttpResponder respond);
  void on_post(std::string_view body, net::HttpResponder respond);

  // One of its namespace connections was let in by an authenticator: the full payload limit
  // applies from now on, to both transports.
  void set_authenticated();
  // What the client may send now, as one text message or as one polling request body.
  std::size_t max_payload() const;
  // What one binary message may hold now: nothing before sign-in. Over a WebSocket a text message
  // may hold max_payload() and a binary one this, whether or not an attachment is due (the layer
  // above refuses one that is not): the connection's own loop reads the next message before this
  // loop has seen the last.
  std::size_t max_binary_payload() const;

  bool can_upgrade() const;
  void begin_upgrade(std::shared_ptr<net::WebSocket> ws);

  // Queues message frames (a packet and its attachments stay together).
  void send(std::span<const EioFrame> frames);
  // Closes after what is queued has been delivered.
  void close(std::string reason);
  // Closes at once.
  void abort(std::string reason);

  bool is_open() const { return state_ == State::open; }
  Transport transport() const { return transport_; }
  const std::string& sid() const { return sid_; }

 private:
  enum class State { open, closing, closed };

  void enqueue(EioFrame frame);
  void flush();
  void answer_poll();
  void handle_packet(EioPacket packet);
  void handle_next_posted();
  void apply_message_limits();
  void on_client_close();
  void attach(const std::shared_ptr<net::WebSocket>& ws);
  void on_ws_text(const net::WebSocket* ws, std::string text);
  void on_ws_binary(const net::WebSocket* ws, std::vector<std::uint8_t> bytes);
  std::optional<std::size_t> on_ws_binary_head(const net::WebSocket* ws, std::span<const std::uint8_t> head,
                                               std::uint64_t announced);
  void on_ws_close(const net::WebSocket* ws);
  void on_candidate_message(std::string_view data, bool binary);
  void complete_upgrade();
  void drop_candidate();
  void schedule_ping();
  void on_ping_due();
  void finalize(std::string reason);

  std::string sid_;
  EioOptions options_;
  base::Scheduler& scheduler_;
  State state_ = State::open;
  std::string close_reason_;
  Transport transport_ = Transport::polling;
  std::shared_ptr<Listener> listener_;
  std::function<void()> on_closed_;
  bool authenticated_ = false;

  // Vectors, not deques: an empty deque holds a block of its own, and every connection has these.
  std::vector<EioFrame> queue_;
  std::size_t queued_bytes_ = 0;
  std::optional<net::HttpResponder> pending_poll_;
  bool flush_posted_ = false;
  // A polling body being handled, and its answer once it is.
  std::vector<EioPacket> posted_;
  std::size_t next_posted_ = 0;
  std::optional<net::HttpResponder> pending_post_;

  std::shared_ptr<net::WebSocket> ws_;
  std::shared_ptr<net::WebSocket> candidate_;
  bool upgrading_ = false;

  base::Timer ping_timer_;
  base::Timer pong_timer_;
  base::Timer upgrade_timer_;
  base::Timer close_timer_;
};

}  // namespace kavro::realtime
