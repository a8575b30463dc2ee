#include "protocol_echo/protocol_echo.h"

#include <iostream>
#include <string>

#include "app/memory_trim.h"
#include "app/whole_number.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "protocol_echo/eio_echo.h"
#include "realtime/realtime.h"

namespace kavro::echo {

using app::ConfigError;
using app::parse_whole_number;
namespace {

// Client-chosen names and counts: bounded, so that no client grows the server without end.
constexpr std::size_t kMaxRoomName = 256;
constexpr std::size_t kMaxRoomsPerSocket = 64;
constexpr std::uint64_t kMaxAckTimeoutMs = 10'000;

const char* status_text(realtime::AckStatus status) {
  switch (status) {
    case realtime::AckStatus::answered:
      return "answered";
    case realtime::AckStatus::timed_out:
      return "timed_out";
    case realtime::AckStatus::disconnected:
      return "disconnected";
  }
  return "disconnected";
}

}  // namespace

std::variant<EchoOptions, ConfigError> parse_echo_options(std::span<const std::string_view> args) {
  EchoOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (i + 1 >= args.size()) return ConfigError{"missing value for " + std::string(flag)};
    const std::string_view value = args[++i];
    if (flag == "--port") {
      const auto port = parse_whole_number<std::uint16_t>(value, 0, 65535);
      if (!port) return ConfigError{"bad port: " + std::string(value)};
      options.port = *port;
    } else if (flag == "--ping-interval" || flag == "--ping-timeout") {
      const auto ms = parse_whole_number<std::uint64_t>(value, 1, 3'600'000);
      if (!ms) return ConfigError{std::string(flag) + " must be 1 to 3600000 ms, not " + std::string(value)};
      (flag == "--ping-interval" ? options.ping_interval : options.ping_timeout) = std::chrono::milliseconds(*ms);
    } else {
      return ConfigError{"unknown option " + std::string(flag)};
    }
  }
  return options;
}

void install_echo_handlers(realtime::Namespace& nsp) {
  nsp.set_authenticator([](const realtime::ConnectRequest& request) -> realtime::AuthResult {
    const auto refuse = request.auth.find("refuse");
    if (refuse != request.auth.end() && refuse->is_string()) return realtime::Refusal{refuse->get<std::string>()};
    return realtime::Session{};
  });
  nsp.on_connect([](realtime::Socket& socket, const nlohmann::json& auth) { socket.emit("auth", {auth}); });
  nsp.on("message", [](realtime::Socket& socket, const realtime::Args& args, realtime::Ack) {
    socket.emit("message-back", args);
  });
  nsp.on("message-with-ack", [](realtime::Socket&, const realtime::Args& args, realtime::Ack ack) { ack.reply(args); });
  nsp.on("server-ack", [](realtime::Socket& socket, const realtime::Args& args, realtime::Ack) {
    if (args.empty() || !args[0].is_number_unsigned()) return;
    const auto timeout = std::chrono::milliseconds(std::min(args[0].get<std::uint64_t>(), kMaxAckTimeoutMs));
    socket.emit_with_ack("server-ack:request", realtime::Args(args.begin() + 1, args.end()), timeout,
                         [weak = socket.weak_from_this()](realtime::AckStatus status, const realtime::Args& answer) {
                           const auto live = weak.lock();
                           if (!live) return;
                           realtime::Args result{nlohmann::json{{"status", status_text(status)}}};
                           result.insert(result.end(), answer.begin(), answer.end());
                           live->emit("server-ack:result", std::move(result));
                         });
  });
  nsp.on("room:join", [](realtime::Socket& socket, const realtime::Args& args, realtime::Ack ack) {
    if (args.empty() || !args[0].is_string() || args[0].get_ref<const std::string&>().empty() ||
        args[0].get_ref<const std::string&>().size() > kMaxRoomName)
      return ack.error("A room name is required");
    if (socket.rooms().size() > kMaxRoomsPerSocket) return ack.error("Too many rooms");
    socket.join(args[0].get<std::string>());
    ack(nlohmann::json::object());
  });
  nsp.on("room:emit", [](realtime::Socket& socket, const realtime::Args& args, realtime::Ack) {
    if (args.empty() || !args[0].is_string()) return;
    socket.nsp().emit_to_room(args[0].get<std::string>(), "room:message", {args.size() > 1 ? args[1] : nullptr},
                              socket.id());
  });
}

int run_protocol_echo(const EchoOptions& options, std::size_t max_connections) {
  net::EventLoop loop(net::IoLoops::per_core());
  const app::MemoryTrim trim(loop);
  realtime::RealtimeOptions realtime_options;
  realtime_options.engine.ping_interval = options.ping_interval;
  realtime_options.engine.ping_timeout = options.ping_timeout;
  realtime_options.engine.max_payload = 1'000'000;
  realtime_options.engine.max_sessions = max_connections;
  realtime::Realtime realtime(loop, realtime_options);
  install_echo_handlers(realtime.of("/"));
  install_echo_handlers(realtime.of("/custom"));
  realtime::EioEcho engine(loop, realtime_options.engine);

  const auto path_of = [](std::string_view target) { return target.substr(0, target.find('?')); };
  net::HttpService service;
  service.handle = [&](net::HttpRequest request, net::HttpResponder respond) {
    if (realtime.handles(request.path())) return realtime.handle_http(request, std::move(respond));
    if (engine.handles(request.path())) return engine.handle_http(request, std::move(respond));
    respond(net::make_error(404, "Not found"));
  };
  service.upgrade = [&](const net::HttpRequest& request) -> net::UpgradeResult {
    if (realtime.handles(request.path())) return realtime.handle_upgrade(request);
    if (engine.handles(request.path())) return engine.handle_upgrade(request);
    return net::make_error(404, "Not found");
  };
  service.body_limit = [&](std::string_view target) {
    return engine.handles(path_of(target)) ? engine.body_limit(target) : realtime.body_limit(target);
  };
  service.body_refused = [&](std::string_view target) {
    if (engine.handles(path_of(target))) return engine.body_refused(target);
    realtime.body_refused(target);
  };
  net::HttpLimits limits;
  limits.max_connections = max_connections;
  net::HttpServer server(loop, "127.0.0.1", options.port, std::move(service), limits);

  std::cout << "kavro-protocol-echo: protocol-echo " << server.base_url() << "/" << std::endl;
  loop.on_stop_signal([&] {
    server.stop();
    realtime.close_all();
    engine.close_all();
    loop.stop();
  });
  loop.run();
  return 0;
}

}  // namespace kavro::echo
