#include <utility>

#include "net/ws_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <optional>
#include <iostream>

namespace kavro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kReadPart = 1024 * 1024;

class WsSession : public WebSocket, public Closable, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream stream, WebSocketLimits limits, std::shared_ptr<ConnectionRegistry> registry,
            std::uint64_t id)
      : ws_(std::move(stream)), limits_(limits), registry_(std::move(registry)), id_(id) {}
  ~WsSession() override { registry_->remove(id_); }

  void do_accept(http::request<http::string_body> request, std::function<void(std::shared_ptr<WebSocket>)> on_open) {
    registry_->transfer(id_, weak_from_this());
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(20);
    timeouts.idle_timeout = limits_.idle_timeout;
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(limits_.max_message_bytes);
    auto held = std::make_shared<http::request<http::string_body>>(std::move(request));
    ws_.async_accept(*held, [self = shared_from_this(), held, on_open = std::move(on_open)](beast::error_code ec) {
      if (ec) return fail(ec, "websocket accept");
      try {
        on_open(self);
      } catch (const std::exception& e) {
        std::cerr << "kavro-server: [websocket] opening failed: " << e.what() << "\n";
        self->close_now();
      }
    });
  }

  void start(Handlers handlers) override {
    handlers_ = std::move(handlers);
    do_read();
  }

  void send(std::shared_ptr<const std::string> data, bool binary) override {
    if (closing_ || finished_) return;
    queued_bytes_ += data->size();
    if (queued_bytes_ > limits_.max_queued_bytes) {
      std::cerr << "kavro-server: [websocket] closing a connection that does not keep up\n";
      return close_now();
    }
    queue_.push_back({std::move(data), binary});
    if (queue_.size() == 1) do_write();
  }

  void close() override {
    if (closing_ || finished_) return;
    closing_ = true;
    if (queue_.empty()) do_close();
  }

  void set_max_message_bytes(std::size_t bytes) override { ws_.read_message_max(bytes); }

  void shut() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> data;
    bool binary;
  };

  void close_now() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  // Each message is read straight into the container that is handed on, so a large one is held
  // once, never copied. It is read a part at a time (asked for a whole large frame at once, the
  // container would be filled with zeros up to its end on every read), into room made for the
  // whole frame once its length is known, so that it never moves as it grows.
  void do_read() {
    if (!buffer_) buffer_.emplace(message_);
    ws_.async_read_some(*buffer_, kReadPart,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      buffer_.reset();
      fail(ec, "websocket read");
      return finish();
    }
    if (!ws_.is_message_done()) {
      message_.reserve(message_.size() + ws_.read_size_hint(kReadPart));
      return do_read();
    }
    buffer_.reset();
    auto bytes = std::exchange(message_, {});
    if (ws_.got_binary()) {
      if (handlers_.on_binary) handlers_.on_binary(std::move(bytes));
    } else if (handlers_.on_text) {
      handlers_.on_text(std::string(bytes.begin(), bytes.end()));
    }
    if (!finished_) do_read();
  }

  void do_write() {
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(*queue_.front().data),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    if (ec) {
      fail(ec, "websocket write");
      queue_.clear();
      return close_now();
    }
    queued_bytes_ -= queue_.front().data->size();
    queue_.pop_front();
    if (!queue_.empty()) return do_write();
    if (closing_) do_close();
  }

  void do_close() {
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code ec) {
      if (ec) fail(ec, "websocket close");
      self->finish();
    });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    auto on_close = std::move(handlers_.on_close);
    handlers_ = {};
    if (on_close) on_close();
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::vector<std::uint8_t> message_;
  std::optional<asio::dynamic_vector_buffer<std::uint8_t, std::allocator<std::uint8_t>>> buffer_;
  WebSocketLimits limits_;
  std::shared_ptr<ConnectionRegistry> registry_;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  Handlers handlers_;
  bool closing_ = false;
  bool finished_ = false;
  std::uint64_t id_;
};

}  // namespace

void accept_websocket(beast::tcp_stream stream, http::request<http::string_body> request, WebSocketAccept accept,
                      const std::shared_ptr<ConnectionRegistry>& registry, std::uint64_t id) {
  auto session = std::make_shared<WsSession>(std::move(stream), accept.limits, registry, id);
  session->do_accept(std::move(request), std::move(accept.on_open));
}

}  // namespace kavro::net
