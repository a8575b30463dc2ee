#pragma once

// The voice service on fake voice sockets and a fake forwarding unit, and what its clients hear.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/administration/administration.h"
#include "chat/common/call_rights.h"
#include "chat/groups/groups.h"
#include "chat/servers/servers.h"
#include "fake_unit.h"
#include "service/request_binding.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "voice/voice_service.h"

namespace kavro::voice::testing {

using nlohmann::json;
using Client = std::shared_ptr<kavro::testing::FakeWebSocket>;
using Calls = std::vector<std::string>;

inline const json kOffer = {{"type", "offer"}, {"sdp", "v=0 offer"}};

struct Event {
  std::string name;
  json payload;
};

// What a client was sent since the last look: its pushes, and its acknowledgements by id.
struct Heard {
  std::vector<Event> events;
  std::vector<std::pair<int, json>> acks;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }
  std::vector<json> of(const std::string& name) const {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
};

inline Heard heard(const Client& ws) {
  Heard out;
  for (const auto& frame : ws->take()) {
    if (frame.starts_with("42")) {
      const auto array = json::parse(frame.substr(2));
      out.events.push_back({array[0].get<std::string>(), array.size() > 1 ? array[1] : json()});
    } else if (frame.starts_with("43")) {
      const auto at = frame.find('[');
      out.acks.emplace_back(std::stoi(frame.substr(2, at - 2)), json::parse(frame.substr(at))[0]);
    }
  }
  return out;
}

// The ids of the users of an occupant list, in order.
inline std::vector<std::int64_t> ids(const json& users) {
  std::vector<std::int64_t> out;
  for (const auto& u : users) out.push_back(u.at("id").get<std::int64_t>());
  return out;
}

// A voice service on a clock the test moves, whose one-to-one calls ring for 30 s, beside the chat
// service's server, administration and group requests that change who may be in a call.
class VoiceFixture : public ::testing::Test {
 protected:
  static VoiceOptions options() { return VoiceOptions{std::chrono::seconds(30)}; }

  // The request as a client sends it, with an acknowledgement id; its acknowledgement.
  json ask(const Client& ws, const std::string& event, const json& payload) {
    ws->receive(VoiceSockets::event(event, payload, ++ack_id_));
    const auto got = heard(ws);
    for (const auto& [id, ack] : got.acks) {
      if (id == ack_id_) {
        pending_ = got.events;
        return ack;
      }
    }
    ADD_FAILURE() << event << " was not acknowledged";
    return json();
  }
  // The payloads of `event` among what came with the last acknowledgement.
  std::vector<json> pending_of(const std::string& event) const {
    std::vector<json> out;
    for (const auto& e : pending_) {
      if (e.name == event) out.push_back(e.payload);
    }
    return out;
  }
  void tell(const Client& ws, const std::string& event, const json& payload) {
    ws->receive(VoiceSockets::event(event, payload));
  }
  json join(const Client& ws, std::int64_t channel, std::int64_t server) {
    return ask(ws, "voice:join", {{"channelId", channel}, {"serverId", server}});
  }
  // Empties every client's frames and the unit's calls.
  void settle() {
    for (const auto& c : clients_) c->take();
    unit_.take();
    journal_.take();
  }
  Client connect(std::int64_t user) {
    auto ws = sockets_.connect(user);
    clients_.push_back(ws);
    return ws;
  }
  // A chat request of `user`, as their client makes it; its acknowledgement.
  json ask_chat(std::int64_t user, const std::string& event, const json& payload) {
    return ask(chat_sockets_.connect(user), event, payload);
  }

  kavro::testing::ChatWorld world_;
  VoiceSockets sockets_;
  VoiceSockets chat_sockets_;
  FakeUnit unit_;
  SfuSignalling signalling_{sockets_.nsp, unit_};
  chat::CallRights rights_;
  chat::CallLogGrants grants_;
  FakeJournal journal_;
  kavro::testing::ManualClock clock_;
  std::shared_ptr<VoiceService> voice_ = bind_voice(
      world_.db(), sockets_.nsp, signalling_, rights_, grants_, journal_, [](std::int64_t) { return true; }, options(),
      clock_.clock());
  bool chat_bound_ = [this] {
    chat::bind_servers(
        world_.db(), chat_sockets_.nsp, [](std::int64_t) { return json::array(); }, rights_);
    chat::bind_administration(world_.db(), chat_sockets_.nsp, rights_);
    chat::bind_groups(world_.db(), chat_sockets_.nsp, rights_);
    return true;
  }();
  int ack_id_ = 0;
  std::vector<Event> pending_;
  std::vector<Client> clients_;
};

// For a test that drives a forwarding unit of its own through `signalling`: the voice service on
// the voice namespace beside the chat service's server requests, and a server of ana's with a
// voice channel (the lounge) that ben and cem are members of.
struct ServerScene {
  ServerScene(realtime::Namespace& voice, SfuSignalling& signalling)
      : service(bind_voice(world.db(), voice, signalling, rights, grants, journal, [](std::int64_t) { return true; })) {
    chat::bind_servers(
        world.db(), chat.nsp, [](std::int64_t) { return json::array(); }, rights);
  }

  // The request as a client sends it, with an acknowledgement id; its acknowledgement.
  json ask(const Client& ws, const std::string& event, const json& payload) {
    ws->receive(VoiceSockets::event(event, payload, ++ack_id));
    for (const auto& [id, ack] : heard(ws).acks) {
      if (id == ack_id) return ack;
    }
    ADD_FAILURE() << event << " was not acknowledged";
    return json();
  }

  kavro::testing::ChatWorld world;
  VoiceSockets chat;  // the chat service's namespace
  chat::CallRights rights;
  chat::CallLogGrants grants;
  FakeJournal journal;
  std::shared_ptr<VoiceService> service;
  std::int64_t ana = world.user("ana");
  std::int64_t ben = world.user("ben");
  std::int64_t cem = world.user("cem");
  std::int64_t server = world.server(ana);
  bool members = [this] {
    world.join(server, ben);
    world.join(server, cem);
    return true;
  }();
  std::int64_t lounge = world.channel(server, "voice");
  int ack_id = 0;
};

}  // namespace kavro::voice::testing
