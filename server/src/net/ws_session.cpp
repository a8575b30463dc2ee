#include <utility>

#include "net/ws_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "net/deadline_wheel.h"
#include "net/handoff_queue.h"
#include "net/ws_frame.h"
#include "net/ws_handshake.h"

namespace kavro::net {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = DeadlineWheel::Clock;

namespace {

// One write takes at most this many queued messages, or about this many bytes, together.
constexpr std::size_t kMaxGatheredMessages = 64;
constexpr std::size_t kMaxGatheredBytes = 1024 * 1024;
// Reads a turn takes from one connection before others get theirs.
constexpr int kReadsPerTurn = 4;
// A frame at least this large is read straight into its message.
constexpr std::size_t kDirectReadBytes = 64 * 1024;
// After our close frame, how long the client has to answer with its own.
constexpr std::chrono::seconds kCloseTimeout{5};
// Past this much read and not yet taken by the service's loop, reading waits for it.
constexpr std::size_t kMaxUndelivered = 1024 * 1024;
// A binary message grows this far before its handler decides on the rest (on_binary_head).
constexpr std::size_t kUnaskedBinaryBytes = 64 * 1024;

class WsSession;

}  // namespace

struct WsLoopShare : std::enable_shared_from_this<WsLoopShare> {
  WsLoopShare(asio::any_io_executor executor, base::Scheduler& service_loop)
      : io_loop(executor),
        service(service_loop),
        wheel(std::make_shared<DeadlineWheel>(executor)),
        scratch(64 * 1024) {}

  // One message from the service's loop for one of this loop's sessions.
  struct Send {
    std::shared_ptr<WsSession> session;
    std::shared_ptr<const std::string> data;
    bool binary;
  };
  // One message read by one of this loop's sessions, for the service's loop.
  struct Received {
    std::shared_ptr<WsSession> session;
    std::vector<std::uint8_t> payload;
    bool binary;
  };
  // Service loop: the sends of one turn go over together once it ends, in one hand-over; the first
  // since the I/O loop last took its sends posts one delivery there.
  void hand_over(Send send);
  // Service loop: hands the turn's sends over now, so that what the caller posts next to the I/O
  // loop comes after them.
  void hand_over_turn();
  void deliver();
  // I/O loop: the same the other way, one post to the service's loop for every message read
  // until it takes them.
  void hand_in(Received received);
  void take_received();
  // Once every loop has ended: what still waits goes, and with it the sessions that hold this
  // share. A take or delivery posted before the loops stopped never ran.
  void let_go();

  asio::any_io_executor io_loop;
  // The loop the sessions' handlers run on: the same for all of them.
  base::Scheduler& service;
  std::shared_ptr<DeadlineWheel> wheel;
  std::vector<std::uint8_t> scratch;
  std::vector<Send> turn_sends;
  HandoffQueue<Send> sends;
  HandoffQueue<Received> received;
  std::vector<std::shared_ptr<WsSession>> due;
  // Room for the frame headers of one write at a time: a write the socket takes whole needs no
  // room of its session's.
  std::vector<WsFrameHeader> write_headers;
  std::vector<asio::const_buffer> write_buffers;
};

namespace {

// A WebSocket connection split over two loops. Its I/O (reads, writes, framing, deadlines) runs on
// the I/O loop of its share; its handlers, and the calls of the WebSocket interface, on the
// service's loop. Each side keeps to its own members and hands work to the other by posting;
// only the count of bytes read and not yet delivered is shared.
class WsSession final : public WebSocket,
                        public Closable,
                        public DeadlineWheel::Watched,
                        private WsFrameReader::Listener,
                        public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, WebSocketLimits limits, std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id,
            std::shared_ptr<WsLoopShare> share, base::Scheduler& service)
      : limits_(limits),
        registry_(std::move(registry)),
        id_(id),
        share_(std::move(share)),
        service_(service),
        socket_(std::move(socket)),
        reader_limits_{limits.max_message_bytes, limits.max_message_bytes},
        reader_(reader_limits_),
        last_read_(Clock::now()) {}
  ~WsSession() override { registry_->remove(id_); }

  // I/O loop.
  void do_handshake(std::string leftover, std::string accept_response,
                    std::function<void(std::shared_ptr<WebSocket>)> on_open) {
    registry_->transfer(id_, weak_from_this());
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    leftover_ = std::move(leftover);
    on_open_ = std::move(on_open);
    scheduled_ = last_read_ + limits_.idle_timeout;
    share_->wheel->watch(weak_from_this(), scheduled_);
    enqueue(std::make_shared<const std::string>(std::move(accept_response)), Kind::raw);
  }

  // The WebSocket interface, on the service's loop.

  void start(Handlers handlers) override {
    handlers_ = std::move(handlers);
    const bool asks = static_cast<bool>(handlers_.on_binary_head);
    on_io([asks](WsSession& self) {
      if (asks) self.set_reader_limits([](WsFrameReader::Limits& l) { l.binary_unasked = kUnaskedBinaryBytes; });
      if (!self.leftover_.empty()) {
        const auto bytes = std::exchange(self.leftover_, {});
        if (!self.take(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) return;
      }
      self.do_read();
    });
  }

  void send(std::shared_ptr<const std::string> data, bool binary) override {
    if (!closed_) share_->hand_over({shared_from_this(), std::move(data), binary});
  }

  void close() override {
    // After what was sent this turn.
    share_->hand_over_turn();
    on_io([](WsSession& self) { self.begin_close(WsCloseCode::normal); });
  }

  void set_message_limits(std::size_t text_bytes, std::size_t binary_bytes) override {
    on_io([text_bytes, binary_bytes](WsSession& self) {
      self.set_reader_limits([&](WsFrameReader::Limits& l) {
        l.text = text_bytes;
        l.binary = binary_bytes;
      });
    });
  }

  // Any thread.
  void shut() override {
    on_io([](WsSession& self) { self.close_now(); });
  }

  // I/O loop: a message from the service's loop, in the order it sent them. It waits for
  // write_queued(), so that everything one hand-over brought goes out in one write. True when
  // this is the first since the last write began: the caller then calls write_queued().
  bool queue_send(std::shared_ptr<const std::string> data, bool binary) {
    if (closing_ || finished_) return false;
    if (queued_bytes_ + data->size() > limits_.max_queued_bytes) {
      std::cerr << "kavro-server: [websocket] closing a connection that does not keep up\n";
      close_now();
      return false;
    }
    queued_bytes_ += data->size();
    queue_.push_back({std::move(data), binary ? Kind::binary : Kind::text});
    return !std::exchange(write_due_, true);
  }

  void write_queued() {
    write_due_ = false;
    if (!writing_ && head_ < queue_.size() && !finished_) do_write();
  }

  // I/O loop.
  std::optional<Clock::time_point> on_due(Clock::time_point now) override {
    if (finished_) return std::nullopt;
    auto due = last_read_ + limits_.idle_timeout;
    if (close_deadline_) due = std::min(due, *close_deadline_);
    if (due <= now) {
      close_now();
      return std::nullopt;
    }
    // Another bucket holds it already at that time or sooner: this one goes.
    if (scheduled_ > now && scheduled_ <= due) return std::nullopt;
    scheduled_ = due;
    return due;
  }

 private:
  friend struct net::WsLoopShare;
  enum class Kind : std::uint8_t { raw, text, binary, pong, close };
  struct Outgoing {
    std::shared_ptr<const std::string> data;
    Kind kind;
  };

  template <class F>
  void on_io(F work) {
    asio::post(share_->io_loop, [self = shared_from_this(), work = std::move(work)] { work(*self); });
  }

  template <class F>
  void on_service(F work) {
    service_.post([self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
  }

  // I/O loop: frames go out in the order they were queued, gathered into one write.
  void enqueue(std::shared_ptr<const std::string> data, Kind kind) {
    queued_bytes_ += data->size();
    queue_.push_back({std::move(data), kind});
    if (!writing_) do_write();
  }

  // Writes what is queued: at once while the socket takes all of it, which is nearly always, with
  // the loop's own room for the frame headers; whatever is left of a write goes on asynchronously.
  void do_write() {
    while (!writing_ && !finished_ && head_ < queue_.size()) {
      auto& headers = share_->write_headers;
      auto& buffers = share_->write_buffers;
      const auto [taken, bytes] = gather(headers, buffers);
      boost::system::error_code ec;
      const std::size_t written = socket_.write_some(buffers, ec);
      if (ec && ec != asio::error::would_block) {
        fail(ec, "websocket write");
        return close_now();
      }
      if (written < bytes) return write_rest(taken, written);
      if (!wrote(taken)) return;
    }
  }

  // The frames of up to kMaxGatheredMessages queued messages, as buffers over their bytes and
  // `headers`: how many messages, and how many bytes in all.
  std::pair<std::size_t, std::size_t> gather(std::vector<WsFrameHeader>& headers,
                                             std::vector<asio::const_buffer>& buffers) const {
    const std::size_t count = std::min(queue_.size() - head_, kMaxGatheredMessages);
    headers.clear();
    buffers.clear();
    // No reallocation while buffers point into it.
    headers.reserve(count);
    buffers.reserve(2 * count);
    std::size_t bytes = 0;
    std::size_t taken = 0;
    for (; taken < count && (taken == 0 || bytes < kMaxGatheredBytes); ++taken) {
      const auto& item = queue_[head_ + taken];
      if (item.kind != Kind::raw) {
        const auto opcode = item.kind == Kind::text     ? WsOpcode::text
                            : item.kind == Kind::binary ? WsOpcode::binary
                            : item.kind == Kind::pong   ? WsOpcode::pong
                                                        : WsOpcode::close;
        headers.push_back(ws_frame_header(opcode, item.data->size()));
        buffers.emplace_back(headers.back().bytes.data(), headers.back().size);
        bytes += headers.back().size;
      }
      buffers.emplace_back(item.data->data(), item.data->size());
      bytes += item.data->size();
    }
    return {taken, bytes};
  }

  // The socket took `written` bytes of the first `taken` messages: the rest of them goes out when
  // it has room, from the session's own buffers.
  void write_rest(std::size_t taken, std::size_t written) {
    gather(headers_, buffers_);
    std::size_t first = 0;
    while (written >= buffers_[first].size()) written -= buffers_[first++].size();
    buffers_.erase(buffers_.begin(), buffers_.begin() + static_cast<std::ptrdiff_t>(first));
    buffers_.front() += written;
    writing_ = true;
    asio::async_write(socket_, buffers_, [self = shared_from_this(), taken](boost::system::error_code ec, std::size_t) {
      self->on_write(ec, taken);
    });
  }

  void on_write(boost::system::error_code ec, std::size_t taken) {
    writing_ = false;
    headers_ = {};
    buffers_ = {};
    if (ec) {
      fail(ec, "websocket write");
      return close_now();
    }
    if (wrote(taken)) do_write();
  }

  // The first `taken` queued messages are out. False once nothing more is to be written: the
  // close frame went.
  bool wrote(std::size_t taken) {
    bool wrote_close = false;
    bool wrote_handshake = false;
    for (std::size_t i = 0; i < taken; ++i) {
      auto& item = queue_[head_ + i];
      queued_bytes_ -= item.data->size();
      wrote_close |= item.kind == Kind::close;
      wrote_handshake |= item.kind == Kind::raw;
      item.data.reset();
    }
    head_ += taken;
    if (head_ == queue_.size()) {
      // Nothing waits: an idle connection keeps no room for writes.
      queue_ = {};
      head_ = 0;
    }
    if (wrote_handshake) opened();
    if (wrote_close) {
      on_close_written();
      return false;
    }
    return true;
  }

  void opened() {
    on_service([on_open = std::exchange(on_open_, {})](WsSession& self) {
      try {
        on_open(self.shared_from_this());
      } catch (const std::exception& e) {
        std::cerr << "kavro-server: [websocket] opening failed: " << e.what() << "\n";
        self.shut();
      }
    });
  }

  // The close handshake (RFC 6455, 7.1.2): after the close frame, no data frame; once both
  // sides sent theirs, the server closes the TCP connection.
  void begin_close(WsCloseCode code) {
    if (closing_ || finished_) return;
    closing_ = true;
    const auto payload = ws_close_payload(code);
    enqueue(std::make_shared<const std::string>(payload.begin(), payload.end()), Kind::close);
  }

  void on_close_written() {
    close_sent_ = true;
    if (close_received_ || !reading_allowed_) return close_now();
    close_deadline_ = Clock::now() + kCloseTimeout;
    share_->wheel->watch(weak_from_this(), *close_deadline_);
  }

  template <class F>
  void set_reader_limits(F change) {
    change(reader_limits_);
    reader_.set_limits(reader_limits_);
  }

  void do_read() {
    if (finished_ || !reading_allowed_ || paused() || reader_.held()) return;
    if (reader_.frame_remaining() >= kDirectReadBytes) {
      const auto room = reader_.direct_room();
      socket_.async_read_some(asio::buffer(room.data(), room.size()),
                              [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                if (ec) return self->on_read_error(ec);
                                self->last_read_ = Clock::now();
                                if (auto error = self->reader_.commit(n, *self)) return self->on_protocol_error(*error);
                                self->do_read();
                              });
      return;
    }
    // Waiting takes no buffer: the bytes are read into the loop's shared one once they are there.
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](boost::system::error_code ec) { self->on_readable(ec); });
  }

  void on_readable(boost::system::error_code ec) {
    if (ec) return on_read_error(ec);
    auto& scratch = share_->scratch;
    for (int i = 0; i < kReadsPerTurn && !finished_ && reading_allowed_ && !paused_ && !reader_.held(); ++i) {
      if (reader_.frame_remaining() >= kDirectReadBytes) break;
      const std::size_t n = socket_.read_some(asio::buffer(scratch), ec);
      if (ec == asio::error::would_block) break;
      if (ec) return on_read_error(ec);
      last_read_ = Clock::now();
      if (!take(std::span(scratch.data(), n))) return;
      if (n < scratch.size()) break;
    }
    do_read();
  }

  // False when the connection is done reading.
  bool take(std::span<const std::uint8_t> bytes) {
    if (auto error = reader_.feed(bytes, *this)) {
      on_protocol_error(*error);
      return false;
    }
    return !finished_ && reading_allowed_;
  }

  // Whether reading waits for the service's loop to take what was read. Set on the I/O loop, let
  // go by whichever side sees the count fall back first.
  bool paused() {
    if (undelivered_.load() <= kMaxUndelivered) return false;
    paused_.store(true);
    // The service's loop may have taken it all meanwhile, and missed the flag.
    if (undelivered_.load() <= kMaxUndelivered && paused_.exchange(false)) return false;
    return true;
  }

  void on_protocol_error(WsCloseCode code) {
    reading_allowed_ = false;
    begin_close(code);
  }

  void on_read_error(boost::system::error_code ec) {
    fail(ec, "websocket read");
    close_now();
  }

  // I/O loop: the reader's findings.
  void on_message(bool binary, std::vector<std::uint8_t> payload) override {
    if (closing_ || finished_) return;
    undelivered_ += payload.size();
    share_->hand_in({shared_from_this(), std::move(payload), binary});
  }

  // I/O loop: the reader holds a large binary message until the service's loop decides on it.
  void on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) override {
    on_service([head = std::vector<std::uint8_t>(head.begin(), head.end()), announced](WsSession& self) {
      std::optional<std::size_t> ceiling;
      if (!self.closed_ && self.handlers_.on_binary_head) ceiling = self.handlers_.on_binary_head(head, announced);
      self.on_io([ceiling](WsSession& io) {
        if (io.finished_) return;
        // Closing meanwhile: the rest of a held message is not worth reading.
        if (io.closing_) return io.close_now();
        if (auto error = io.reader_.answer(ceiling, io)) return io.on_protocol_error(*error);
        io.do_read();
      });
    });
  }

  void on_ping(std::span<const std::uint8_t> payload) override {
    if (closing_ || finished_) return;
    enqueue(std::make_shared<const std::string>(payload.begin(), payload.end()), Kind::pong);
  }

  void on_close(std::optional<std::uint16_t> code) override {
    close_received_ = true;
    reading_allowed_ = false;
    if (close_sent_) return close_now();
    if (closing_) return;  // ours is on its way; the TCP close follows it
    closing_ = true;
    std::string echo;
    if (code) echo = {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xff)};
    enqueue(std::make_shared<const std::string>(std::move(echo)), Kind::close);
  }

  void close_now() {
    closing_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    on_service([](WsSession& self) { self.deliver_close(); });
  }

  // Service loop: a message read, handed in by the share.
  void deliver(bool binary, std::vector<std::uint8_t> payload) {
    const std::size_t size = payload.size();
    hand_to_handlers(binary, std::move(payload));
    if (undelivered_.fetch_sub(size) - size <= kMaxUndelivered && paused_.exchange(false)) {
      on_io([](WsSession& io) { io.do_read(); });
    }
  }

  void hand_to_handlers(bool binary, std::vector<std::uint8_t> payload) {
    if (closed_) return;
    if (binary) {
      if (handlers_.on_binary) handlers_.on_binary(std::move(payload));
    } else if (handlers_.on_text) {
      handlers_.on_text(std::string(payload.begin(), payload.end()));
    }
  }

  void deliver_close() {
    if (closed_) return;
    closed_ = true;
    auto on_close = std::move(handlers_.on_close);
    handlers_ = {};
    if (on_close) on_close();
  }

  // Set once; either side may read them.
  WebSocketLimits limits_;
  std::shared_ptr<ConnectionRegistry> registry_;
  std::uint64_t id_;
  std::shared_ptr<WsLoopShare> share_;
  base::Scheduler& service_;

  // I/O loop.
  tcp::socket socket_;
  WsFrameReader::Limits reader_limits_;
  WsFrameReader reader_;
  std::string leftover_;
  std::function<void(std::shared_ptr<WebSocket>)> on_open_;
  std::vector<Outgoing> queue_;
  std::size_t head_ = 0;
  std::size_t queued_bytes_ = 0;
  std::vector<WsFrameHeader> headers_;
  std::vector<asio::const_buffer> buffers_;
  bool writing_ = false;
  bool write_due_ = false;
  Clock::time_point last_read_;
  Clock::time_point scheduled_{};
  std::optional<Clock::time_point> close_deadline_;
  bool reading_allowed_ = true;
  bool closing_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  bool finished_ = false;

  // Service loop.
  Handlers handlers_;
  bool closed_ = false;

  // Both.
  std::atomic<std::size_t> undelivered_ = 0;
  std::atomic<bool> paused_ = false;
};

}  // namespace

void WsLoopShare::hand_over(Send send) {
  turn_sends.push_back(std::move(send));
  if (turn_sends.size() == 1) service.post([self = shared_from_this()] { self->hand_over_turn(); });
}

void WsLoopShare::hand_over_turn() {
  if (sends.push_all(turn_sends)) asio::post(io_loop, [self = shared_from_this()] { self->deliver(); });
}

// Every session's messages are queued before any write starts: a session that got several
// writes them together.
void WsLoopShare::deliver() {
  sends.take([this](Send& send) {
    if (send.session->queue_send(std::move(send.data), send.binary)) due.push_back(send.session);
  });
  for (const auto& session : due) session->write_queued();
  due.clear();
}

void WsLoopShare::hand_in(Received message) {
  if (received.push(std::move(message))) service.post([self = shared_from_this()] { self->take_received(); });
}

void WsLoopShare::take_received() {
  received.take([](Received& message) { message.session->deliver(message.binary, std::move(message.payload)); });
}

void WsLoopShare::let_go() {
  turn_sends.clear();
  sends.take([](Send&) {});
  received.take([](Received&) {});
  due.clear();
}

namespace {

// The shares of one I/O loop, told when it goes. The loop's threads are joined by then, and the
// service's loop has ended before any I/O loop goes (EventLoop), so no loop uses their queues.
class WsShareKeeper final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WsShareKeeper(asio::execution_context& context) : service(context) {}

  // Any thread.
  void keep(const std::shared_ptr<WsLoopShare>& share) {
    std::lock_guard lock(mutex_);
    std::erase_if(shares_, [](const auto& kept) { return kept.expired(); });
    shares_.push_back(share);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<WsLoopShare>> shares;
    {
      std::lock_guard lock(mutex_);
      shares.swap(shares_);
    }
    for (const auto& kept : shares) {
      if (const auto share = kept.lock()) share->let_go();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<WsLoopShare>> shares_;
};

}  // namespace

std::shared_ptr<WsLoopShare> make_ws_loop_share(asio::any_io_executor io_loop, base::Scheduler& service) {
  auto& context = asio::query(io_loop, asio::execution::context);
  auto share = std::make_shared<WsLoopShare>(std::move(io_loop), service);
  asio::use_service<WsShareKeeper>(context).keep(share);
  return share;
}

void stop_ws_loop_share(const std::shared_ptr<WsLoopShare>& share) {
  asio::post(share->io_loop, [share] { share->wheel->stop(); });
}

void accept_websocket(tcp::socket socket, std::string leftover, std::string_view key, WebSocketAccept accept,
                      const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id,
                      const std::shared_ptr<WsLoopShare>& share) {
  // The connection moves to its I/O loop.
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  tcp::socket moved(share->io_loop);
  if (!ec) moved.assign(protocol, socket.release(ec), ec);
  if (ec) {
    fail(ec, "websocket accept");
    registry->remove(id);
    return;
  }
  auto session = std::make_shared<WsSession>(std::move(moved), accept.limits, registry, id, share, share->service);
  asio::post(share->io_loop, [session, leftover = std::move(leftover), response = websocket_accept_response(key),
                              on_open = std::move(accept.on_open)]() mutable {
    session->do_handshake(std::move(leftover), std::move(response), std::move(on_open));
  });
}

}  // namespace kavro::net
