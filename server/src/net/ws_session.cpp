#include <utility>

#include "net/ws_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <iostream>
#include <optional>

#include "net/ws_frame.h"
#include "net/ws_handshake.h"

namespace kavro::net {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

class WsSession final : public WebSocket,
                        public Closable,
                        public DeadlineWheel::Watched,
                        private WsFrameReader::Listener,
                        public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, WebSocketLimits limits, std::shared_ptr<ConnectionRegistry> registry,
            std::uint64_t id, std::shared_ptr<WsLoopShare> share)
      : socket_(std::move(socket)),
        limits_(limits),
        registry_(std::move(registry)),
        id_(id),
        share_(std::move(share)),
        reader_({limits.max_message_bytes, limits.max_message_bytes}),
        last_read_(DeadlineWheel::Clock::now()) {}
  ~WsSession() override { registry_->remove(id_); }

  void do_handshake(std::string leftover, std::string_view key, std::function<void(std::shared_ptr<WebSocket>)> on_open) {
    registry_->transfer(id_, weak_from_this());
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    leftover_ = std::move(leftover);
    on_open_ = std::move(on_open);
    share_->wheel->watch(weak_from_this(), last_read_ + limits_.idle_timeout);
    scheduled_ = last_read_ + limits_.idle_timeout;
    enqueue(std::make_shared<const std::string>(websocket_accept_response(key)), Kind::raw);
  }

  void start(Handlers handlers) override {
    handlers_ = std::move(handlers);
    if (!leftover_.empty()) {
      const auto bytes = std::exchange(leftover_, {});
      if (!take(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) return;
    }
    do_read();
  }

  void send(std::shared_ptr<const std::string> data, bool binary) override {
    if (closing_ || finished_) return;
    if (queued_bytes_ + data->size() > limits_.max_queued_bytes) {
      std::cerr << "kavro-server: [websocket] closing a connection that does not keep up\n";
      return close_now();
    }
    enqueue(std::move(data), binary ? Kind::binary : Kind::text);
  }

  void close() override { begin_close(WsCloseCode::normal); }

  void set_max_message_bytes(std::size_t bytes) override { reader_.set_limits({bytes, bytes}); }

  void shut() override {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

  std::optional<DeadlineWheel::Clock::time_point> on_due(DeadlineWheel::Clock::time_point now) override {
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

  // Frames go out in the order they were queued, gathered into one write.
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
    // Opening may queue the first messages, and start their write.
    if (wrote_handshake) opened();
    if (wrote_close) return on_close_written();
    if (!writing_ && head_ < queue_.size() && !finished_) do_write();
  }

  void opened() {
    auto on_open = std::exchange(on_open_, {});
    try {
      on_open(shared_from_this());
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: [websocket] opening failed: " << e.what() << "\n";
      close_now();
    }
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
    close_deadline_ = DeadlineWheel::Clock::now() + kCloseTimeout;
    share_->wheel->watch(weak_from_this(), *close_deadline_);
  }

  void do_read() {
    if (finished_ || !reading_allowed_) return;
    if (reader_.frame_remaining() >= kDirectReadBytes) {
      const auto room = reader_.direct_room();
      socket_.async_read_some(asio::buffer(room.data(), room.size()),
                              [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                if (ec) return self->on_read_error(ec);
                                self->last_read_ = DeadlineWheel::Clock::now();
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
    for (int i = 0; i < kReadsPerTurn && !finished_ && reading_allowed_; ++i) {
      if (reader_.frame_remaining() >= kDirectReadBytes) break;
      const std::size_t n = socket_.read_some(asio::buffer(scratch), ec);
      if (ec == asio::error::would_block) break;
      if (ec) return on_read_error(ec);
      last_read_ = DeadlineWheel::Clock::now();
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

  void on_protocol_error(WsCloseCode code) {
    reading_allowed_ = false;
    begin_close(code);
  }

  void on_read_error(boost::system::error_code ec) {
    fail(ec, "websocket read");
    close_now();
  }

  void on_message(bool binary, std::vector<std::uint8_t> payload) override {
    if (closing_ || finished_) return;
    if (binary) {
      if (handlers_.on_binary) handlers_.on_binary(std::move(payload));
    } else if (handlers_.on_text) {
      handlers_.on_text(std::string(payload.begin(), payload.end()));
    }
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
    auto on_close = std::move(handlers_.on_close);
    handlers_ = {};
    if (on_close) on_close();
  }

  tcp::socket socket_;
  WebSocketLimits limits_;
  std::shared_ptr<ConnectionRegistry> registry_;
  std::uint64_t id_;
  std::shared_ptr<WsLoopShare> share_;
  WsFrameReader reader_;
  std::string leftover_;
  std::function<void(std::shared_ptr<WebSocket>)> on_open_;
  Handlers handlers_;

  std::vector<Outgoing> queue_;
  std::size_t head_ = 0;
  std::size_t queued_bytes_ = 0;
  std::vector<WsFrameHeader> headers_;
  std::vector<asio::const_buffer> buffers_;
  bool writing_ = false;

  DeadlineWheel::Clock::time_point last_read_;
  DeadlineWheel::Clock::time_point scheduled_{};
  std::optional<DeadlineWheel::Clock::time_point> close_deadline_;
  bool reading_allowed_ = true;
  bool closing_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  bool finished_ = false;
};

}  // namespace

void accept_websocket(tcp::socket socket, std::string leftover, std::string_view key, WebSocketAccept accept,
                      const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id,
                      const std::shared_ptr<WsLoopShare>& share) {
  auto session = std::make_shared<WsSession>(std::move(socket), accept.limits, registry, id, share);
  session->do_handshake(std::move(leftover), key, std::move(accept.on_open));
}

}  // namespace kavro::net
