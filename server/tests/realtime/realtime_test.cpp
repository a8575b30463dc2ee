#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "realtime/realtime.h"
#include "support/realtime_fakes.h"

namespace kavro::realtime {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeWebSocket;

// Clients over WebSocket, one Engine.IO packet a frame, so that every frame can be read.
class RealtimeTest : public ::testing::Test {
 protected:
  RealtimeTest() {
    nsp_.set_authenticator([](const ConnectRequest& request) -> AuthResult {
      if (request.auth.contains("bot")) return Session{.bot_id = request.auth["bot"].get<std::int64_t>()};
      if (!request.auth.contains("user")) return Refusal{"Unauthorized"};
      return Session{request.auth["user"].get<std::int64_t>(), request.auth.value("device", ""), {}};
    });
  }

  std::shared_ptr<FakeWebSocket> open() {
    auto result =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "10.0.0.1"});
    auto ws = std::make_shared<FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->take();  // the open packet
    return ws;
  }

  // A client connected to "/" as that user; its CONNECT answer is consumed.
  std::shared_ptr<FakeWebSocket> client(std::int64_t user) {
    auto ws = open();
    ws->receive("40" + json{{"user", user}, {"device", "d" + std::to_string(user)}}.dump());
    const auto frames = ws->take();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames.at(0).starts_with("40{\"sid\":")) << frames.at(0);
    return ws;
  }

  static RealtimeOptions options() {
    RealtimeOptions options;
    options.engine.max_binary_payload = 2'000'000;
    options.attachment_timeout = 10'000ms;
    return options;
  }

  testing::ManualScheduler scheduler_;
  Realtime realtime_{scheduler_, options()};
  Namespace& nsp_ = realtime_.of("/");
};

TEST_F(RealtimeTest, ConnectRunsTheAuthenticatorAndJoinsTheUserRoom) {
  std::optional<Session> seen;
  json seen_auth;
  nsp_.on_connect([&](Socket& socket, const json& auth) {
    seen = socket.session();
    seen_auth = auth;
    socket.emit("welcome", {"hi"});
  });
  const auto ws = open();
  ws->receive("40{\"user\":42,\"device\":\"dev-1\"}");
  const auto frames = ws->take();
  ASSERT_EQ(frames.size(), 2u);
  const auto answer = json::parse(frames[0].substr(2));
  EXPECT_EQ(answer["sid"].get<std::string>().size(), 20u);
  EXPECT_EQ(frames[1], "42[\"welcome\",\"hi\"]") << "the CONNECT answer goes first";
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->user_id, 42);
  EXPECT_EQ(seen->device_id, "dev-1");
  EXPECT_EQ(seen_auth["device"], "dev-1");
  EXPECT_EQ(nsp_.sockets_of(42).size(), 1u);
}

TEST_F(RealtimeTest, RefusalsAndUnknownNamespacesAreConnectErrors) {
  const auto ws = open();
  ws->receive("40");
  ws->receive("40/nowhere,{}");
  EXPECT_EQ(ws->take(), (std::vector<std::string>{"44{\"message\":\"Unauthorized\"}",
                                                  "44/nowhere,{\"message\":\"Invalid namespace\"}"}));
  EXPECT_FALSE(ws->closed) << "the client may still try another namespace";

  Namespace& other = realtime_.of("/other");
  ws->receive("40/other,");
  EXPECT_EQ(ws->take(), std::vector<std::string>{"44/other,{\"message\":\"Unauthorized\"}"})
      << "a namespace without an authenticator lets nobody in";
  EXPECT_EQ(other.size(), 0u);
}

TEST_F(RealtimeTest, EventsReachTheirHandlerWithTheSenderAndAnAck) {
  nsp_.on("note:save", [](Socket& socket, const Args& args, Ack ack) {
    ASSERT_EQ(args.size(), 2u);
    ack({{"by", socket.session().user_id}, {"text", args[0]}, {"n", args[1]}});
    ack({{"second", "answer is dropped"}});
  });
  nsp_.on("slow", [](Socket&, const Args&, Ack ack) { ack.error("Slow down", "rate_limit", 1500); });
  nsp_.on("broken", [](Socket&, const Args&, Ack) { throw std::runtime_error("bug"); });
  nsp_.on("silent", [](Socket&, const Args&, Ack ack) { EXPECT_FALSE(ack.expected()); });

  const auto ws = client(7);
  ws->receive("421[\"note:save\",\"hello\",3]");
  ws->receive("422[\"slow\"]");
  ws->receive("423[\"broken\"]");
  ws->receive("424[\"nobody:handles:this\"]");
  ws->receive("42[\"silent\"]");
  EXPECT_EQ(ws->take(), (std::vector<std::string>{
                            "431[{\"by\":7,\"n\":3,\"text\":\"hello\"}]",
                            "432[{\"code\":\"rate_limit\",\"error\":\"Slow down\",\"retryAfterMs\":1500}]",
                            "433[{\"error\":\"Internal error\"}]",
                            "434[{\"error\":\"Unknown event\"}]",
                        }));
  EXPECT_FALSE(ws->closed);
}

TEST_F(RealtimeTest, AnEventBoundTwiceIsRefusedAndTheFirstHandlerStays) {
  nsp_.on("note:save", [](Socket&, const Args&, Ack ack) { ack({{"by", "first"}}); });
  EXPECT_THROW(nsp_.on("note:save", [](Socket&, const Args&, Ack ack) { ack({{"by", "second"}}); }), std::logic_error);

  const auto ws = client(7);
  ws->receive("421[\"note:save\"]");
  EXPECT_EQ(ws->take(), (std::vector<std::string>{"431[{\"by\":\"first\"}]"}));
}

TEST_F(RealtimeTest, BinaryAttachmentsComeInAndGoOut) {
  nsp_.on("media:upload", [](Socket& socket, const Args& args, Ack ack) {
    const auto& data = args.at(0).at("data");
    ASSERT_TRUE(data.is_binary());
    EXPECT_EQ(std::string(data.get_binary().begin(), data.get_binary().end()), std::string("\x89PNG\0", 5));
    ack({{"id", 1}});
    socket.emit("echo", {args[0]});
  });
  const auto ws = client(1);
  ws->receive("451-5[\"media:upload\",{\"data\":{\"_placeholder\":true,\"num\":0}}]");
  EXPECT_TRUE(ws->take().empty()) << "nothing happens before the attachment";
  ws->receive(std::string("\x89PNG\0", 5), true);
  EXPECT_EQ(ws->take(),
            (std::vector<std::string>{"435[{\"id\":1}]", "451-[\"echo\",{\"data\":{\"_placeholder\":true,\"num\":0}}]",
                                      std::string("bin:\x89PNG\0", 9)}));
}

// socket.io-client drops the connection on a packet of more attachments than it takes (10 by
// default) and reconnects in a loop; such a packet never leaves, and its request still gets an
// answer.
TEST_F(RealtimeTest, NoPacketCarriesMoreAttachmentsThanAClientTakes) {
  const auto with_binaries = [](std::size_t count) {
    json fields = json::array();
    for (std::size_t i = 0; i < count; ++i) fields.push_back(json::binary({static_cast<std::uint8_t>(i)}));
    return fields;
  };
  nsp_.on("list", [&](Socket& socket, const Args& args, Ack ack) {
    const auto count = args.at(0).get<std::size_t>();
    socket.emit("pushed", {with_binaries(count)});
    ack({{"items", with_binaries(count)}});
  });
  const auto ws = client(1);
  ws->receive("421[\"list\",10]");
  const auto ten = ws->take();
  ASSERT_EQ(ten.size(), 22u) << "a push and an answer of 10 attachments each go out whole";
  EXPECT_TRUE(ten.front().starts_with("4510-[\"pushed\""));
  EXPECT_TRUE(ten.at(11).starts_with("4610-1[{\"items\""));

  ws->receive("422[\"list\",11]");
  EXPECT_EQ(ws->take(),
            std::vector<std::string>{"432[{\"code\":\"answer_too_large\",\"error\":\"answer_too_large\"}]"});
  EXPECT_FALSE(ws->closed);
}

// The attack: sessions nobody signed in to announced binary packets and kept most of their
// attachments (a megabyte each) for as long as they lived. No binary packet is taken before a
// namespace let the connection in; after, the attachments of one packet are capped together,
// may be as large as an upload only while they are due, and must all come in time.
TEST_F(RealtimeTest, BinaryPacketsAreBoundedAndOnlyForConnectionsLetIn) {
  nsp_.on(
      "media:upload",
      [](Socket&, Args, Ack ack) {
        ack({{"id", 1}});
      },
      LargeAttachments{2'000'000, {}});
  const std::string header =
      "452-7[\"media:upload\",{\"a\":{\"_placeholder\":true,\"num\":0},"
      "\"b\":{\"_placeholder\":true,\"num\":1}}]";
  {
    const auto stranger = open();
    stranger->receive(header);
    EXPECT_TRUE(stranger->closed) << "before any namespace: refused at the header";
  }
  {
    const auto stranger = open();
    stranger->receive("450-[\"media:upload\",{}]");
    EXPECT_TRUE(stranger->closed) << "even without attachments";
  }
  {
    const auto ws = client(1);
    EXPECT_EQ(ws->max_text_bytes, 1'000'000u);
    EXPECT_EQ(ws->max_binary_bytes, 2'000'000u) << "binary messages may be as large as an upload";
    ws->receive(header);
    ws->receive(std::string(1'500'000, 'a'), true);
    ws->receive(std::string(600'000, 'b'), true);
    EXPECT_TRUE(ws->closed) << "2.1 MB together is over the cap";
  }
  {
    const auto ws = client(1);
    ws->receive(header);
    ws->receive(std::string(1'000, 'a'), true);
    scheduler_.advance(9'999ms);
    EXPECT_FALSE(ws->closed);
    scheduler_.advance(1ms);
    EXPECT_TRUE(ws->closed) << "the second attachment never came";
  }
  const auto ws = client(1);
  ws->receive(header);
  ws->receive("a", true);
  ws->receive("b", true);
  EXPECT_EQ(ws->take(), std::vector<std::string>{"437[{\"id\":1}]"});
  scheduler_.advance(20'000ms);
  EXPECT_FALSE(ws->closed);
  ws->receive("a", true);
  EXPECT_TRUE(ws->closed) << "a binary message no packet waits for";
}

// One account's sockets sent 200 MB of bytes that were no picture, and attachments on events
// that take none, and the service held them all before it looked. Now a binary message is judged
// by its event and its first bytes before a WebSocket reads past them: too large for the event
// (most take a megabyte at most) ends the connection; a refusal of the event's own answers its
// acknowledgement and drops the rest unread; an admission holds its share until the handler ran.
TEST_F(RealtimeTest, LargeAttachmentsAreJudgedOnTheirFirstBytesBeforeTheRestIsRead) {
  int held = 0;
  std::vector<std::size_t> handled;
  nsp_.on(
      "media:upload",
      [&](Socket&, Args args, Ack ack) {
        handled.push_back(args.at(0).at("data").get_binary().size());
        ack({{"ok", true}});
      },
      LargeAttachments{
          1'500'000, [&](const Socket&, std::span<const std::uint8_t> head, std::uint64_t) -> Admission {
            if (!std::string_view(reinterpret_cast<const char*>(head.data()), head.size()).starts_with("PNG"))
              return Refusal{"Not a picture."};
            ++held;
            return AttachmentHold(static_cast<const void*>(&held), [&held](const void*) { --held; });
          }});
  nsp_.on("friend:list", [](Socket&, Args, Ack ack) { ack({{"friends", json::array()}}); });
  const auto upload = [](int id) {
    return "451-" + std::to_string(id) + "[\"media:upload\",{\"data\":{\"_placeholder\":true,\"num\":0}}]";
  };
  const std::string picture = "PNG" + std::string(65'533, 'p');
  const std::string document = "%PDF" + std::string(65'532, 'd');

  const auto ws = client(1);
  ws->receive(upload(5));
  EXPECT_EQ(ws->announce(document, 200'000'000), std::nullopt) << "dropped unread";
  EXPECT_EQ(ws->take(), std::vector<std::string>{"435[{\"error\":\"Not a picture.\"}]"});
  EXPECT_FALSE(ws->closed);

  ws->receive(upload(6));
  EXPECT_EQ(ws->announce(picture, 800'000), 800'000u);
  EXPECT_EQ(held, 1) << "its bytes are held while they arrive";
  ws->receive(std::string(800'000, 'p'), true);
  EXPECT_EQ(ws->take(), std::vector<std::string>{"436[{\"ok\":true}]"});
  EXPECT_EQ(handled, std::vector<std::size_t>{800'000});
  EXPECT_EQ(held, 0) << "and let go once handled";

  ws->receive(upload(7));
  ASSERT_TRUE(ws->announce(picture, 900'000));
  EXPECT_EQ(held, 1);
  ws->drop();
  scheduler_.drain();
  EXPECT_EQ(held, 0) << "a connection that goes takes its holds with it";

  struct Refused {
    const char* name;
    std::optional<std::string> header;
    std::uint64_t size;
  } const ended[] = {
      {"more than the event takes", upload(8), 1'500'001},
      {"an event that takes no large attachment", "451-9[\"friend:list\",{\"_placeholder\":true,\"num\":0}]",
       200'000'000},
      {"bytes no packet waits for", std::nullopt, 100'000},
  };
  for (const auto& c : ended) {
    SCOPED_TRACE(c.name);
    const auto other = client(1);
    if (c.header) other->receive(*c.header);
    EXPECT_EQ(other->announce(picture, c.size), std::nullopt);
    EXPECT_TRUE(other->closed);
  }
  EXPECT_EQ(held, 0);
  EXPECT_EQ(handled.size(), 1u) << "nothing refused was handled";

  const auto small = client(1);
  small->receive("451-10[\"friend:list\",{\"_placeholder\":true,\"num\":0}]");
  small->receive(std::string(1'000'001, 'x'), true);
  EXPECT_TRUE(small->closed) << "unasked, an event's attachments still keep to its bound";
}

TEST_F(RealtimeTest, RoomsReachTheirMembersOnce) {
  const auto alice_phone = client(1);
  const auto alice_laptop = client(1);
  const auto bob = client(2);
  const auto carol = client(3);
  const auto phone_id = nsp_.sockets_of(1).front();
  const auto bob_id = nsp_.sockets_of(2).front();

  nsp_.join_user(1, "server:7");
  nsp_.join(bob_id, "server:7");
  nsp_.join(bob_id, "server:7");
  nsp_.emit_to_room("server:7", "server:updated", {{{"id", 7}}}, phone_id);
  const std::vector<std::string> update{"42[\"server:updated\",{\"id\":7}]"};
  EXPECT_TRUE(alice_phone->take().empty()) << "the excepted socket";
  EXPECT_EQ(alice_laptop->take(), update);
  EXPECT_EQ(bob->take(), update) << "joined twice, told once";
  EXPECT_TRUE(carol->take().empty());

  nsp_.emit_to_user(1, "dm", {"psst"});
  EXPECT_EQ(alice_phone->take(), std::vector<std::string>{"42[\"dm\",\"psst\"]"});
  EXPECT_EQ(alice_laptop->take(), std::vector<std::string>{"42[\"dm\",\"psst\"]"});
  EXPECT_TRUE(bob->take().empty());

  nsp_.leave_user(1, "server:7");
  nsp_.emit_to_room("server:7", "x");
  EXPECT_TRUE(alice_laptop->take().empty());
  EXPECT_EQ(bob->take(), std::vector<std::string>{"42[\"x\"]"});
}

TEST_F(RealtimeTest, ServerAcknowledgementsAnswerTimeOutOrFail) {
  std::vector<std::pair<AckStatus, Args>> results;
  const auto record = [&](AckStatus status, const Args& args) { results.emplace_back(status, args); };
  const auto ws = client(5);
  const auto id = nsp_.sockets_of(5).front();

  nsp_.emit_with_ack(id, "call:ring", {{{"from", 1}}}, 1000ms, record);
  nsp_.emit_with_ack(id, "call:ring", {}, 1000ms, record);
  nsp_.emit_with_ack(id, "call:ring", {}, 5000ms, record);
  EXPECT_EQ(ws->take(),
            (std::vector<std::string>{"421[\"call:ring\",{\"from\":1}]", "422[\"call:ring\"]", "423[\"call:ring\"]"}));
  ws->receive("431[\"accepted\"]");
  ws->receive("431[\"again\"]");  // a second answer to the same id is ignored
  scheduler_.advance(1000ms);
  ws->drop();
  scheduler_.drain();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (std::pair{AckStatus::answered, Args{"accepted"}}));
  EXPECT_EQ(results[1].first, AckStatus::timed_out);
  EXPECT_EQ(results[2].first, AckStatus::disconnected);
}

TEST_F(RealtimeTest, DisconnectingAUserEndsAllTheirConnections) {
  std::vector<std::string> reasons;
  std::size_t left_in_room = 99;
  nsp_.on_disconnect([&](Socket& socket, std::string_view reason) {
    reasons.emplace_back(reason);
    left_in_room = nsp_.sockets_of(socket.session().user_id).size();
  });
  const auto phone = client(9);
  const auto laptop = client(9);
  const auto other = client(10);
  nsp_.disconnect_user(9);
  EXPECT_EQ(phone->take(), std::vector<std::string>{"41"});
  EXPECT_EQ(laptop->take(), std::vector<std::string>{"41"});
  EXPECT_TRUE(phone->closed && laptop->closed) << "no namespace left on them";
  EXPECT_FALSE(other->closed);
  EXPECT_TRUE(nsp_.sockets_of(9).empty());
  scheduler_.drain();
  EXPECT_EQ(reasons, (std::vector<std::string>{"server namespace disconnect", "server namespace disconnect"}));
  EXPECT_EQ(left_in_room, 0u);
}

TEST_F(RealtimeTest, ClientsLeaveByDisconnectPacketsOrByGoingAway) {
  std::vector<std::string> reasons;
  nsp_.on_disconnect([&](Socket&, std::string_view reason) { reasons.emplace_back(reason); });
  const auto polite = client(1);
  const auto gone = client(2);
  const auto rude = client(3);
  polite->receive("41");
  gone->drop();
  rude->receive("42[\"unterminated\"");
  scheduler_.drain();
  EXPECT_EQ(reasons, (std::vector<std::string>{"client namespace disconnect", "transport close", "parse error"}));
  EXPECT_TRUE(rude->closed);
  EXPECT_FALSE(polite->closed) << "its engine connection may carry other namespaces";
  EXPECT_EQ(nsp_.size(), 0u);
}

TEST_F(RealtimeTest, AConnectionThatJoinsNoNamespaceIsClosed) {
  const auto idle = open();
  scheduler_.advance(45'000ms);
  EXPECT_TRUE(idle->closed);
}

TEST_F(RealtimeTest, HandlersMayDisconnectDuringAFanOut) {
  // A handler that disconnects a room member between two fan-outs to that room.
  const auto first = client(1);
  const auto second = client(2);
  nsp_.join(nsp_.sockets_of(1).front(), "room");
  nsp_.join(nsp_.sockets_of(2).front(), "room");
  nsp_.on("kick-all", [&](Socket& socket, const Args&, Ack) {
    nsp_.emit_to_room("room", "bye");
    nsp_.disconnect_user(socket.session().user_id == 1 ? 2 : 1);
    nsp_.emit_to_room("room", "after");
  });
  first->receive("42[\"kick-all\"]");
  EXPECT_EQ(first->take(), (std::vector<std::string>{"42[\"bye\"]", "42[\"after\"]"}));
  EXPECT_EQ(second->take(), (std::vector<std::string>{"42[\"bye\"]", "41"}));
}

TEST_F(RealtimeTest, BotSocketsHearOnlyTheirRoomAndReachOnlyTheBotHandlers) {
  std::vector<std::string> connected;
  int disconnects = 0;
  nsp_.on_connect(
      [&](Socket& socket, const json&) { connected.push_back("user " + std::to_string(socket.session().user_id)); });
  nsp_.on_bot_connect(
      [&](Socket& socket, const json&) { connected.push_back("bot " + std::to_string(socket.session().bot_id)); });
  nsp_.on_disconnect([&](Socket&, std::string_view) { ++disconnects; });
  nsp_.on("note:save", [](Socket&, const Args&, Ack ack) { ack({{"saved", true}}); });
  nsp_.on_bot("bot:ping", [](Socket& socket, const Args&, Ack ack) { ack({{"bot", socket.session().bot_id}}); });

  const auto user = client(3);
  const auto bot = open();
  bot->receive("40{\"bot\":3}");
  ASSERT_EQ(bot->take().size(), 1u);
  EXPECT_EQ(connected, (std::vector<std::string>{"user 3", "bot 3"}));
  EXPECT_EQ(nsp_.sockets_of(3).size(), 1u) << "a bot is in no user's room, whatever its id";
  EXPECT_EQ(nsp_.room_size(bot_room(3)), 1u);

  bot->receive("421[\"note:save\"]");
  bot->receive("422[\"bot:ping\"]");
  user->receive("423[\"bot:ping\"]");
  EXPECT_EQ(bot->take(), (std::vector<std::string>{"431[{\"error\":\"Unknown event\"}]", "432[{\"bot\":3}]"}));
  EXPECT_EQ(user->take(), (std::vector<std::string>{"433[{\"error\":\"Unknown event\"}]"}));

  nsp_.emit_to_user(3, "for:users");
  nsp_.emit_to_user(0, "for:nobody");
  nsp_.emit_to_room(bot_room(3), "bot:event", {json{{"type", "message.create"}}});
  EXPECT_EQ(user->take(), (std::vector<std::string>{"42[\"for:users\"]"}));
  EXPECT_EQ(bot->take(), (std::vector<std::string>{"42[\"bot:event\",{\"type\":\"message.create\"}]"}));

  nsp_.disconnect_room(bot_room(3));
  EXPECT_EQ(bot->take(), std::vector<std::string>{"41"});
  EXPECT_FALSE(user->closed);
  scheduler_.drain();
  EXPECT_EQ(disconnects, 0) << "the users' disconnect handler never sees a bot";
}

}  // namespace
}  // namespace kavro::realtime
