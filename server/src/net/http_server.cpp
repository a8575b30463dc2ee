#include <utility>

#include "net/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/error.hpp>

#include <array>
#include <iostream>
#include <limits>
#include <optional>

#include "net/connection_registry.h"
#include "net/event_loop.h"
#include "net/ws_session.h"

namespace kavro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool header_has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
  }
  return false;
}

bool is_websocket_upgrade(const http::request<http::string_body>& request) {
  return request.method() == http::verb::get && header_has_token(request[http::field::connection], "upgrade") &&
         header_has_token(request[http::field::upgrade], "websocket");
}

HttpRequest to_request(const http::request<http::string_body>& in, const std::string& remote_address) {
  HttpRequest out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  for (const auto& field : in) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = in.body();
  out.remote_address = remote_address;
  return out;
}

http::response<http::string_body> to_beast(HttpResponse in, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> out{static_cast<http::status>(in.status), version};
  for (auto& [name, value] : in.headers) out.set(name, value);
  const auto size = in.body.size();
  if (!head) out.body() = std::move(in.body);
  out.content_length(size);
  out.keep_alive(keep_alive);
  return out;
}

struct Shared {
  HttpService service;
  HttpLimits limits;
  std::shared_ptr<ConnectionRegistry> registry = std::make_shared<ConnectionRegistry>();
};

class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_address_ = peer.address().to_string();
  }
  ~HttpSession() override { shared_->registry->remove(id_); }

  void start() {
    id_ = shared_->registry->add(weak_from_this());
    do_read_header();
  }

  void shut() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void do_read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.max_header_bytes));
    // The body limit depends on the target, so it is set once the header is in; until then the
    // parser must not refuse a Content-Length above its own default (1 MB).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(shared_->limits.idle_timeout);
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
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse_too_large();
    if (ec) return fail(ec, "read");
    auto request = parser_->release();
    parser_.reset();
    const auto& service = shared_->service;
    if (service.upgrade && is_websocket_upgrade(request)) {
      auto result = service.upgrade(to_request(request, remote_address_));
      if (auto* accept = std::get_if<WebSocketAccept>(&result)) {
        // The WebSocket session takes over the connection; this one ends here.
        stream_.expires_never();
        accept_websocket(std::move(stream_), std::move(request), std::move(*accept), shared_->registry);
        return;
      }
      return write(to_beast(std::move(std::get<HttpResponse>(result)), request.version(), request.keep_alive(), false));
    }
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    const bool head = request.method() == http::verb::head;
    HttpResponder responder([self = shared_from_this(), version, keep_alive, head](HttpResponse response) {
      self->write(to_beast(std::move(response), version, keep_alive, head));
    });
    try {
      service.handle(to_request(request, remote_address_), responder);
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: [http] handler failed: " << e.what() << "\n";
      responder(make_error(500, "Internal error"));
    }
  }

  void refuse(int status, std::string_view text) { write(to_beast(make_error(status, text), 11, false, false)); }

  void refuse_too_large() {
    if (const auto& told = shared_->service.body_refused) told(parser_->get().target());
    refuse(413, "Request too large");
  }

  void write(http::response<http::string_body> response) {
    auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
    stream_.expires_after(shared_->limits.idle_timeout);
    http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) return fail(ec, "write");
      if (message->need_eof()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return self->do_linger(0);
      }
      self->do_read_header();
    });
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
  Impl(asio::io_context& io, const std::string& host, std::uint16_t port, HttpService service, HttpLimits limits)
      : acceptor_(io), retry_(io), shared_(std::make_shared<Shared>(Shared{std::move(service), limits})) {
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
    if (shared_->registry->size() < shared_->limits.max_connections) {
      std::make_shared<HttpSession>(std::move(socket), shared_)->start();
    }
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
      ec == asio::error::not_connected || ec == asio::error::bad_descriptor || ec == beast::websocket::error::closed)
    return;
  std::cerr << "kavro-server: [net] " << what << ": " << ec.message() << "\n";
}

HttpServer::HttpServer(EventLoop& loop, const std::string& host, std::uint16_t port, HttpService service,
                       HttpLimits limits)
    : impl_(std::make_shared<Impl>(loop.io(), host, port, std::move(service), limits)) {
  impl_->do_accept();
}

HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port(); }

std::string HttpServer::base_url() const { return impl_->base_url(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace kavro::net
