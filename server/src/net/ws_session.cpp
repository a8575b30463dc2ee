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
  explicit WsLoopShare(asio::any_io_executor executor)
      : io_loop(executor), wheel(std::make_shared<DeadlineWheel>(executor)), scratch(64 * 1024) {}

  // One message from the service's loop for one of this loop's sessions.
  struct Send {
    std::shared_ptr<WsSession> session;
    std::shared_ptr<const std::string> data;
    bool binary;
  };
  // Thread-safe: the first send since the last hand-over posts one for all that follow it.
  void hand_over(Send send);
  void deliver();

  asio::any_io_executor io_loop;
  std::shared_ptr<DeadlineWheel> wheel;
  std::vector<std::uint8_t> scratch;
  std::mutex mutex;
  std::vector<Send> sends;
  std::vector<Send> delivering;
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
  WsSession(tcp::socket socket, WebSocketLimits limits, std::shared_ptr<ConnectionRegistry> registry,
            std::uint64_t id, std::shared_ptr<WsLoopShare> share, Scheduler& service)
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

  // I/O loop: a message from the service's loop, in the order it sent them.
  void queue_send(std::shared_ptr<const std::string> data, bool binary) {
    if (closing_ || finished_) return;
    if (queued_bytes_ + data->size() > limits_.max_queued_bytes) {
      std::cerr << "kavro-server: [websocket] closing a connection that does not keep up\n";
      return close_now();
    }
    enqueue(std::move(data), binary ? Kind::binary : Kind::text);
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

  void do_write() {
    const std::size_t count = std::min(queue_.size() - head_, kMaxGatheredMessages);
    headers_.clear();
    buffers_.clear();
    headers_.reserve(count);
    buffers_.reserve(2 * count);
    std::size_t bytes = 0;
    std::size_t taken = 0;
    for (; taken < count && (taken == 0 || bytes < kMaxGatheredBytes); ++taken) {
      const auto& item = queue_[head_ + taken];
      if (item.kind != Kind::raw) {
        const auto opcode = item.kind == Kind::text     ? WsOpcode::text
                            : item.kind == Kind::binary ? WsOpcode::binary
                            : item.kind == Kind::pong   ? WsOpcode::pong
                                                        : WsOpcode::close;
        headers_.push_back(ws_frame_header(opcode, item.data->size()));
        buffers_.emplace_back(headers_.back().bytes.data(), headers_.back().size);
      }
      buffers_.emplace_back(item.data->data(), item.data->size());
      bytes += item.data->size();
    }
    writing_ = true;
    asio::async_write(socket_, buffers_, [self = shared_from_this(), taken](boost::system::error_code ec, std::size_t) {
      self->on_write(ec, taken);
    });
  }

  void on_write(boost::system::error_code ec, std::size_t taken) {
    writing_ = false;
    if (ec) {
      fail(ec, "websocket write");
      return close_now();
    }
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
      headers_ = {};
      buffers_ = {};
      head_ = 0;
    }
    if (wrote_handshake) opened();
    if (wrote_close) return on_close_written();
    if (!writing_ && head_ < queue_.size() && !finished_) do_write();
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
    const std::size_t size = payload.size();
    undelivered_ += size;
    on_service([binary, size, payload = std::move(payload)](WsSession& self) mutable {
      self.deliver(binary, std::move(payload));
      if (self.undelivered_.fetch_sub(size) - size <= kMaxUndelivered && self.paused_.exchange(false)) {
        self.on_io([](WsSession& io) { io.do_read(); });
      }
    });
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

  // Service loop.
  void deliver(bool binary, std::vector<std::uint8_t> payload) {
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
  Scheduler& service_;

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
  bool first;
  {
    std::lock_guard lock(mutex);
    first = sends.empty();
    sends.push_back(std::move(send));
  }
  if (first) asio::post(io_loop, [self = shared_from_this()] { self->deliver(); });
}

void WsLoopShare::deliver() {
  {
    std::lock_guard lock(mutex);
    delivering.swap(sends);
  }
  for (auto& send : delivering) send.session->queue_send(std::move(send.data), send.binary);
  delivering.clear();
}

std::shared_ptr<WsLoopShare> make_ws_loop_share(asio::any_io_executor io_loop) {
  return std::make_shared<WsLoopShare>(std::move(io_loop));
}

void stop_ws_loop_share(const std::shared_ptr<WsLoopShare>& share) {
  asio::post(share->io_loop, [share] { share->wheel->stop(); });
}

void accept_websocket(tcp::socket socket, std::string leftover, std::string_view key, WebSocketAccept accept,
                      const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id,
                      const std::shared_ptr<WsLoopShare>& share, Scheduler& service) {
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
  auto session = std::make_shared<WsSession>(std::move(moved), accept.limits, registry, id, share, service);
  asio::post(share->io_loop, [session, leftover = std::move(leftover), response = websocket_accept_response(key),
                              on_open = std::move(accept.on_open)]() mutable {
    session->do_handshake(std::move(leftover), std::move(response), std::move(on_open));
  });
}

}  // namespace kavro::net
