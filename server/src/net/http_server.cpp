#include <utility>

#include "net/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <limits>
#include <optional>

#include "net/body_stream.h"
#include "net/connection_registry.h"
#include "net/event_loop.h"
#include "net/request_head.h"
#include "net/ws_handshake.h"
#include "net/ws_session.h"

namespace kavro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// What one connection holds of a file body at a time.
constexpr std::uint64_t kFileChunkBytes = 256 * 1024;

// Takes the body over rather than copying it.
HttpRequest to_request(http::request<http::string_body>& in, const std::string& remote_address) {
  HttpRequest out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  for (const auto& field : in) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(in.body());
  out.remote_address = remote_address;
  return out;
}

// Every answer of every listener goes through here: Beast writes header values as given, so a
// value with a line break from anywhere would split the response.
http::response<http::string_body> to_beast(HttpResponse& in, unsigned version, bool keep_alive, bool head) {
  const bool safe = std::all_of(in.headers.begin(), in.headers.end(),
                                [](const auto& header) { return is_safe_header(header.first, header.second); });
  if (!safe) {
    std::cerr << "kavro-server: [http] an answer had a header with control characters; sent a 500 instead\n";
    in = make_error(500, "Internal error");
  }
  http::response<http::string_body> out{static_cast<http::status>(in.status), version};
  for (auto& [name, value] : in.headers) out.set(name, value);
  if (in.stream) {
    // Its length is unknown until it ends, and the connection ends with it.
    out.chunked(true);
    out.keep_alive(false);
    return out;
  }
  const std::uint64_t size = in.file ? in.file->length : in.body.size();
  if (!head && !in.file) out.body() = std::move(in.body);
  out.content_length(size);
  out.keep_alive(keep_alive);
  return out;
}

// One chunk of chunked transfer coding (RFC 9112, 7.1): the size in hex, CRLF, the bytes, CRLF.
std::string chunk_of(std::string_view data) {
  std::array<char, 16> size{};
  const auto end = std::to_chars(size.data(), size.data() + size.size(), data.size(), 16).ptr;
  std::string out(size.data(), end);
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

// A file body on its way out: opened and read on a worker, one chunk at a time.
struct FileStream {
  explicit FileStream(FileBody b) : body(std::move(b)) {}
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() {
    if (fd >= 0) ::close(fd);
  }

  // The next chunk into `chunk`; false when the file no longer has the bytes promised.
  bool read_next() {
    if (fd < 0) fd = ::open(body.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto want = static_cast<std::size_t>(std::min(kFileChunkBytes, body.length - sent));
    chunk.resize(want);
    std::size_t got = 0;
    while (got < want) {
      const auto n = ::pread(fd, chunk.data() + got, want - got, static_cast<off_t>(body.offset + sent + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  FileBody body;
  int fd = -1;
  std::uint64_t sent = 0;
  std::string chunk;
};

// A streamed body on its way out. The client is watched meanwhile: a connection that ends (or
// errs) before the last chunk cancels the stream, so the producer can stop its work.
struct StreamedBody {
  template <class Executor>
  StreamedBody(std::shared_ptr<BodyStream> b, const Executor& executor) : body(std::move(b)), linger(executor) {}

  std::shared_ptr<BodyStream> body;
  bool writing = false;
  bool finished = false;  // the last chunk is out
  std::string frame;
  std::array<char, 512> scratch{};
  asio::steady_timer linger;
};

struct Shared {
  Shared(HttpService s, HttpLimits l, EventLoop& loop)
      : service(std::move(s)),
        limits(l),
        workers(loop.workers()),
        scheduler(loop),
        registry(std::make_shared<ConnectionRegistry>(
            ConnectionRegistry::Limits{l.max_connections, l.max_connections_per_address})) {
    // WebSockets go to the I/O loops in turn, or stay on the service's loop when it has none.
    auto& io_loops = loop.io_loops();
    for (std::size_t i = 0; i < io_loops.size(); ++i)
      ws_shares.push_back(make_ws_loop_share(io_loops.at(i).get_executor(), scheduler));
    if (ws_shares.empty()) ws_shares.push_back(make_ws_loop_share(loop.io().get_executor(), scheduler));
  }

  const std::shared_ptr<WsLoopShare>& next_ws_share() const {
    return ws_shares[next_ws.fetch_add(1, std::memory_order_relaxed) % ws_shares.size()];
  }

  HttpService service;
  HttpLimits limits;
  WorkerPool& workers;
  base::Scheduler& scheduler;
  std::shared_ptr<ConnectionRegistry> registry;
  std::vector<std::shared_ptr<WsLoopShare>> ws_shares;
  mutable std::atomic<std::size_t> next_ws = 0;
};

class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_address_ = peer.address().to_string();
    // Small answers and WebSocket frames go out at once: with Nagle's algorithm a write that
    // follows a partial segment waits for the peer's delayed acknowledgement (about 40 ms).
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }
  ~HttpSession() override {
    if (id_) shared_->registry->remove(id_);
  }

  void start() {
    const auto id = shared_->registry->add(weak_from_this(), remote_address_);
    if (!id) return close_now();
    id_ = *id;
    do_wait_for_request(shared_->limits.head_timeout);
  }

  void shut() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

 private:
  void close_now() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Until the first byte of a request comes, the connection is idle and may make room for others.
  void do_wait_for_request(std::chrono::milliseconds patience) {
    if (buffer_.size() > 0) return do_read_header();
    shared_->registry->set_idle(id_, true);
    stream_.expires_after(patience);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->shared_->registry->set_idle(self->id_, false);
      if (ec) return fail(ec, "read");
      self->buffer_.commit(n);
      self->do_read_header();
    });
  }

  void do_read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.max_header_bytes));
    // The body limit depends on the target, so it is set once the header is in; until then the
    // parser must not refuse a Content-Length above its own default (1 MB).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(shared_->limits.head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "Request header too large");
    if (ec) return fail(ec, "read");
    const auto& service = shared_->service;
    const std::string_view target = parser_->get().target();
    const std::size_t limit = service.body_limit ? service.body_limit(target) : shared_->limits.max_body_bytes;
    parser_->body_limit(limit);
    if (parser_->content_length() && *parser_->content_length() > limit) return refuse_too_large();
    stream_.expires_after(shared_->limits.idle_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse_too_large();
    if (ec) return fail(ec, "read");
    auto beast_request = parser_->release();
    parser_.reset();
    stream_.expires_never();
    auto request = to_request(beast_request, remote_address_);
    const auto& service = shared_->service;
    const unsigned version = beast_request.version();
    const bool keep_alive = beast_request.keep_alive();
    if (service.upgrade && is_websocket_upgrade(request)) {
      if (auto refusal = websocket_handshake_refusal(request))
        return answer(std::move(*refusal), version, false, false);
      auto result = service.upgrade(request);
      if (auto* accept = std::get_if<WebSocketAccept>(&result)) {
        // The WebSocket session takes over the connection, what was read past the request, and
        // the connection's place in the registry.
        const auto leftover = buffer_.data();
        std::string early(static_cast<const char*>(leftover.data()), leftover.size());
        accept_websocket(stream_.release_socket(), std::move(early), request.header("Sec-WebSocket-Key"),
                         std::move(*accept), shared_->registry, std::exchange(id_, 0), shared_->next_ws_share());
        return;
      }
      return answer(std::move(std::get<HttpResponse>(result)), version, keep_alive, false);
    }
    const bool head = request.method == "HEAD";
    HttpResponder responder([self = shared_from_this(), version, keep_alive, head](HttpResponse response) {
      self->answer(std::move(response), version, keep_alive, head);
    });
    try {
      service.handle(std::move(request), responder);
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: [http] handler failed: " << e.what() << "\n";
      responder(make_error(500, "Internal error"));
    }
  }

  void refuse(int status, std::string_view text) { answer(make_error(status, text), 11, false, false); }

  void refuse_too_large() {
    if (const auto& told = shared_->service.body_refused) told(parser_->get().target());
    refuse(413, "Request too large");
  }

  void answer(HttpResponse response, unsigned version, bool keep_alive, bool head) {
    auto message = std::make_shared<http::response<http::string_body>>(to_beast(response, version, keep_alive, head));
    if (response.file && !head) return write_with_file(std::move(message), std::move(*response.file));
    if (response.stream) {
      if (!head) return write_with_stream(std::move(message), std::move(response.stream));
      response.stream->cancel();
    }
    stream_.expires_after(shared_->limits.idle_timeout);
    http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) return fail(ec, "write");
      self->on_answered(message->need_eof());
    });
  }

  void write_with_file(std::shared_ptr<http::response<http::string_body>> message, FileBody file) {
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*message);
    auto stream = std::make_shared<FileStream>(std::move(file));
    stream_.expires_after(shared_->limits.idle_timeout);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), message, serializer, stream](beast::error_code ec, std::size_t) {
          if (ec) return fail(ec, "write");
          self->do_read_chunk(stream, message->need_eof());
        });
  }

  void do_read_chunk(const std::shared_ptr<FileStream>& stream, bool eof_after) {
    if (stream->sent == stream->body.length) return on_answered(eof_after);
    auto executor = stream_.get_executor();
    shared_->workers.submit([self = shared_from_this(), stream, eof_after, executor] {
      const bool read = stream->read_next();
      asio::post(executor, [self, stream, eof_after, read] { self->on_chunk_read(stream, eof_after, read); });
    });
  }

  void on_chunk_read(const std::shared_ptr<FileStream>& stream, bool eof_after, bool read) {
    if (!read) {
      // The status is out already: all that is left is to end the connection short.
      std::cerr << "kavro-server: [http] a file ended before its answer did\n";
      return close_now();
    }
    stream_.expires_after(shared_->limits.idle_timeout);
    asio::async_write(stream_, asio::buffer(stream->chunk),
                      [self = shared_from_this(), stream, eof_after](beast::error_code ec, std::size_t n) {
                        if (ec) return fail(ec, "write");
                        stream->sent += n;
                        self->do_read_chunk(stream, eof_after);
                      });
  }

  void write_with_stream(std::shared_ptr<http::response<http::string_body>> message, std::shared_ptr<BodyStream> body) {
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*message);
    auto streamed = std::make_shared<StreamedBody>(std::move(body), stream_.get_executor());
    stream_.expires_after(shared_->limits.idle_timeout);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), message, serializer, streamed](beast::error_code ec, std::size_t) {
          if (ec) {
            streamed->body->cancel();
            return fail(ec, "write");
          }
          self->do_watch_client(streamed);
          streamed->body->attach([weak = self->weak_from_this(), streamed] {
            if (auto live = weak.lock()) live->do_write_stream(streamed);
          });
        });
  }

  // Past the head the client only reads: what it sends is dropped, and its end ends the stream.
  // The read goes to the socket itself, outside the stream's write deadline.
  void do_watch_client(const std::shared_ptr<StreamedBody>& streamed) {
    stream_.socket().async_read_some(asio::buffer(streamed->scratch),
                                     [self = shared_from_this(), streamed](beast::error_code ec, std::size_t) {
                                       if (!ec) return self->do_watch_client(streamed);
                                       streamed->linger.cancel();
                                       if (!streamed->finished) streamed->body->cancel();
                                       self->close_now();
                                     });
  }

  void do_write_stream(const std::shared_ptr<StreamedBody>& streamed) {
    if (streamed->writing || streamed->finished) return;
    const auto data = streamed->body->take();
    std::string frame = data.empty() ? std::string() : chunk_of(data);
    const bool last = streamed->body->ended();
    if (last) frame += "0\r\n\r\n";
    if (frame.empty()) return;
    streamed->frame = std::move(frame);
    streamed->writing = true;
    stream_.expires_after(shared_->limits.idle_timeout);
    asio::async_write(stream_, asio::buffer(streamed->frame),
                      [self = shared_from_this(), streamed, last](beast::error_code ec, std::size_t) {
                        streamed->writing = false;
                        if (ec) {
                          streamed->body->cancel();
                          return fail(ec, "write");
                        }
                        if (!last) return self->do_write_stream(streamed);
                        self->on_stream_sent(streamed);
                      });
  }

  // The client closes once it has read the end; one that does not is closed shortly after.
  void on_stream_sent(const std::shared_ptr<StreamedBody>& streamed) {
    streamed->finished = true;
    streamed->body->cancel();
    stream_.expires_never();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    streamed->linger.expires_after(std::chrono::seconds(2));
    streamed->linger.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close_now();
    });
  }

  void on_answered(bool eof) {
    if (eof) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return do_linger(0);
    }
    do_wait_for_request(shared_->limits.idle_timeout);
  }

  // After refusing a request whose body is still arriving, read and drop what comes for a
  // moment: closing at once would reset the connection, and the client would never see the
  // answer.
  void do_linger(std::size_t drained) {
    constexpr std::size_t kMaxDrained = 8 * 1024 * 1024;
    if (drained == 0) stream_.expires_after(std::chrono::seconds(2));
    if (drained > kMaxDrained) return;
    stream_.async_read_some(asio::buffer(linger_buffer_),
                            [self = shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                              if (!ec) self->do_linger(drained + n);
                            });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const Shared> shared_;
  std::string remote_address_;
  std::uint64_t id_ = 0;
  std::array<char, 16 * 1024> linger_buffer_{};
};

}  // namespace

class HttpServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(EventLoop& loop, const std::string& host, std::uint16_t port, HttpService service, HttpLimits limits)
      : acceptor_(loop.io()), retry_(loop.io()), shared_(std::make_shared<Shared>(std::move(service), limits, loop)) {
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    bound_ = acceptor_.local_endpoint();
  }

  void do_accept() {
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning or giving up for good.
      fail(ec, "accept");
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
        if (!wait_ec) self->do_accept();
      });
      return;
    }
    std::make_shared<HttpSession>(std::move(socket), shared_)->start();
    do_accept();
  }

  std::uint16_t port() const { return bound_.port(); }

  std::string base_url() const {
    const auto address = bound_.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(bound_.port());
  }

  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    shared_->registry->close_all();
    for (const auto& share : shared_->ws_shares) stop_ws_loop_share(share);
  }

 private:
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
  tcp::endpoint bound_;
};

void fail(const beast::error_code& ec, const char* what) {
  if (ec == asio::error::operation_aborted || ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == beast::error::timeout || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::error::not_connected || ec == asio::error::bad_descriptor)
    return;
  std::cerr << "kavro-server: [net] " << what << ": " << ec.message() << "\n";
}

HttpServer::HttpServer(EventLoop& loop, const std::string& host, std::uint16_t port, HttpService service,
                       HttpLimits limits)
    : impl_(std::make_shared<Impl>(loop, host, port, std::move(service), limits)) {
  impl_->do_accept();
}

HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port(); }

std::string HttpServer::base_url() const { return impl_->base_url(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace kavro::net
