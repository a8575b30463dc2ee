// Runs the forwarding unit on a free loopback port and stands in for the signalling layer: JSON
// lines on stdin are the clients' "sfu:*" messages, JSON lines on stdout what the unit sends them.
// Browser tests drive it until the realtime layer carries the same messages.
#include <utility>

#include <boost/asio.hpp>

#include <nlohmann/json.hpp>

#include <iostream>

#include "sfu/forwarding_unit.h"

namespace {

namespace asio = boost::asio;
using kavro::sfu::CloseReason;
using kavro::sfu::SessionId;
using kavro::sfu::UserId;
using nlohmann::json;

void emit(const json& line) { std::cout << line.dump() << std::endl; }

class Signalling : public kavro::sfu::Router::Listener {
 public:
  void send_offer(SessionId session, UserId user, const std::string& sdp) override {
    emit({{"event", "offer"}, {"session", session}, {"user", user}, {"sdp", sdp}});
  }
  void session_closed(SessionId session, UserId user, CloseReason reason) override {
    emit({{"event", "closed"},
          {"session", session},
          {"user", user},
          {"reason", reason == CloseReason::consent_expired ? "consent" : "transport"}});
  }
};

void handle(kavro::sfu::Router& router, const json& in) {
  const std::string op = in.value("op", "");
  const SessionId session = in.value("session", SessionId{0});
  const auto report = [&](std::error_code ec) {
    if (ec) emit({{"event", "error"}, {"op", op}, {"session", session}, {"error", ec.message()}});
  };
  if (op == "admit") {
    const auto id = router.admit(in.at("call").get<std::string>(), in.at("user").get<UserId>());
    emit({{"event", "admitted"}, {"user", in.at("user")}, {"session", id}});
  } else if (op == "offer") {
    const auto result = router.on_offer(session, in.at("sdp").get<std::string>());
    if (result.error) return report(result.error);
    emit({{"event", "answer"}, {"session", session}, {"sdp", result.sdp}});
  } else if (op == "answer") {
    report(router.on_answer(session, in.at("sdp").get<std::string>()));
  } else if (op == "candidate") {
    const json& c = in.at("candidate");
    kavro::sfu::IceCandidateInit init{c.value("candidate", ""), c.value("sdpMid", ""), std::nullopt,
                                      c.value("usernameFragment", "")};
    if (c.contains("sdpMLineIndex") && c["sdpMLineIndex"].is_number())
      init.sdp_mline_index = c["sdpMLineIndex"].get<int>();
    report(router.on_remote_candidate(session, init));
  } else if (op == "leave") {
    router.leave(session);
  } else if (op == "mute") {
    router.set_server_muted(session, in.at("muted").get<bool>());
  }
}

}  // namespace

int main() {
  asio::io_context io;
  Signalling signalling;
  kavro::sfu::ForwardingUnit unit(io, {}, signalling);
  emit({{"event", "ready"}, {"port", unit.port()}, {"fingerprint", unit.router().fingerprint().value}});

  asio::posix::stream_descriptor input(io, ::dup(STDIN_FILENO));
  asio::streambuf buffer;
  std::function<void()> read_line = [&] {
    asio::async_read_until(input, buffer, '\n', [&](boost::system::error_code ec, std::size_t) {
      if (ec) return io.stop();
      std::string line;
      std::getline(std::istream(&buffer) >> std::ws, line);
      try {
        handle(unit.router(), json::parse(line));
      } catch (const std::exception& e) {
        emit({{"event", "error"}, {"error", e.what()}});
      }
      read_line();
    });
  };
  read_line();
  io.run();
  return 0;
}
