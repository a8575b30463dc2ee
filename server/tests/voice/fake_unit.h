#pragma once

// The forwarding unit as the signalling sees it, recording every call as one line, and voice
// socket clients over fake WebSockets.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/messages/direct_call_logs.h"
#include "realtime/realtime.h"
#include "sfu/sfu_error.h"
#include "support/realtime_fakes.h"
#include "voice/unit_control.h"

namespace kavro::voice::testing {

class FakeUnit final : public UnitControl {
 public:
  void admit(sfu::SessionId session, const std::string& call_id, sfu::UserId user) override {
    calls.push_back("admit " + call_id + " " + std::to_string(user) + " -> " + std::to_string(session));
    last_session[user] = session;
  }
  // Answered at once, as the unit's answer comes back on the signalling's thread.
  void offer(sfu::SessionId session, std::string sdp, Answered answered) override {
    calls.push_back("offer " + std::to_string(session) + " " + sdp);
    answered(offer_result);
  }
  void answer(sfu::SessionId session, std::string sdp) override {
    calls.push_back("answer " + std::to_string(session) + " " + sdp);
  }
  void remote_candidate(sfu::SessionId session, sfu::IceCandidateInit c) override {
    calls.push_back("ice " + std::to_string(session) + " " + c.candidate + "|" + c.sdp_mid + "|" +
                    (c.sdp_mline_index ? std::to_string(*c.sdp_mline_index) : "-") + "|" + c.username_fragment);
  }
  void leave(sfu::SessionId session) override { calls.push_back("leave " + std::to_string(session)); }
  void set_server_muted(sfu::SessionId session, bool muted) override {
    calls.push_back("mute " + std::to_string(session) + (muted ? " on" : " off"));
  }

  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::map<sfu::UserId, sfu::SessionId> last_session;  // each user's latest admission
  sfu::AnswerResult offer_result{{}, "v=0 answer"};
};

// The chat service's journal of one-to-one calls, recording each entry as one line:
// "placed 1 2", "ended 1 2 missed", "ended 1 2 after 90000 ms" (from the connection).
class FakeJournal final : public chat::DirectCallJournal {
 public:
  void call_placed(std::int64_t caller, std::int64_t callee) override {
    lines.push_back("placed " + std::to_string(caller) + " " + std::to_string(callee));
  }
  void call_ended(std::int64_t caller, std::int64_t callee, std::optional<std::int64_t> connected_at,
                  std::int64_t ended_at) override {
    lines.push_back(
        "ended " + std::to_string(caller) + " " + std::to_string(callee) +
        (connected_at ? " after " + std::to_string(ended_at - *connected_at) + " ms" : std::string(" missed")));
  }

  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
};

// A voice namespace whose handshake is {user}, and its clients.
class VoiceSockets {
 public:
  VoiceSockets() {
    nsp.set_authenticator([](const realtime::ConnectRequest& request) -> realtime::AuthResult {
      return realtime::Session{request.auth.at("user").get<std::int64_t>(), "", {}};
    });
  }

  // A client connected as that user, its CONNECT answer consumed.
  std::shared_ptr<kavro::testing::FakeWebSocket> connect(std::int64_t user) {
    auto upgrade =
        realtime.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<kavro::testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(upgrade).on_open(ws);
    ws->receive("40" + nlohmann::json{{"user", user}}.dump());
    ws->take();
    return ws;
  }

  // A client's event, as socket.io-client frames it.
  static std::string event(std::string_view name, const nlohmann::json& payload, int ack_id = -1) {
    return "42" + (ack_id >= 0 ? std::to_string(ack_id) : "") + nlohmann::json::array({name, payload}).dump();
  }

  kavro::testing::ManualScheduler scheduler;
  realtime::Realtime realtime{scheduler};
  realtime::Namespace& nsp = realtime.of("/");
};

}  // namespace kavro::voice::testing
