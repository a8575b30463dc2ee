#include <utility>

#include "net/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <iostream>
#include <optional>

namespace kavro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void fail(const beast::error_code& ec, const char* what) {
  if (ec == asio::error::operation_aborted || ec == http::error::end_of_stream || ec == asio::error::eof) return;
  std::cerr << "kavro-server: " << what << ": " << ec.message() << "\n";
}

HttpRequest to_request(const http::request<http::string_body>& in) {
  HttpRequest out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  for (const auto& field : in) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = in.body();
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

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<const HttpHandler> handler, HttpLimits limits)
      : stream_(std::move(socket)), handler_(std::move(handler)), limits_(limits) {}

  void start() { do_read(); }

 private:
  void do_read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
    parser_->body_limit(limits_.max_body_bytes);
    stream_.expires_after(limits_.idle_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      HttpResponse too_large;
      too_large.status = ec == http::error::body_limit ? 413 : 431;
      too_large.set_header("Content-Type", "application/json");
      too_large.body = R"({"error":"Request too large"})";
      return write(to_beast(std::move(too_large), 11, false, false));
    }
    if (ec) return fail(ec, "read");
    const auto& request = parser_->get();
    HttpResponse response;
    try {
      response = (*handler_)(to_request(request));
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: handler failed: " << e.what() << "\n";
      response = HttpResponse{500, {{"Content-Type", "application/json"}}, R"({"error":"Internal error"})"};
    }
    write(to_beast(std::move(response), request.version(), request.keep_alive(), request.method() == http::verb::head));
  }

  void write(http::response<http::string_body> response) {
    auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
    stream_.expires_after(limits_.idle_timeout);
    http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) return fail(ec, "write");
      if (message->need_eof()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->do_read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const HttpHandler> handler_;
  HttpLimits limits_;
};

}  // namespace

class HttpServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::io_context& io, const std::string& host, std::uint16_t port, HttpHandler handler, HttpLimits limits)
      : acceptor_(io), handler_(std::make_shared<const HttpHandler>(std::move(handler))), limits_(limits) {
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  void do_accept() {
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec) return fail(ec, "accept");
      std::make_shared<HttpSession>(std::move(socket), self->handler_, self->limits_)->start();
      self->do_accept();
    });
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  tcp::acceptor acceptor_;
  std::shared_ptr<const HttpHandler> handler_;
  HttpLimits limits_;
};

HttpServer::HttpServer(asio::io_context& io, const std::string& host, std::uint16_t port, HttpHandler handler,
                       HttpLimits limits)
    : impl_(std::make_shared<Impl>(io, host, port, std::move(handler), limits)) {
  impl_->do_accept();
}

HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace kavro::net
