#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/e2ee/e2ee_conversations.h"
#include "chat/e2ee/e2ee_devices.h"
#include "chat/e2ee/e2ee_relay.h"
#include "realtime/base64.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

json bytes(std::size_t size, std::uint8_t fill) { return json::binary(std::vector<std::uint8_t>(size, fill)); }
// The same bytes as lists and pages carry them.
json text_bytes(std::size_t size, std::uint8_t fill) {
  return realtime::base64_encode(std::string(size, static_cast<char>(fill)));
}
// Whether a value holds bytes as binary anywhere: as attachments they would add up per row.
bool holds_binary(const json& value) {
  if (value.is_binary()) return true;
  if (!value.is_structured()) return false;
  return std::any_of(value.begin(), value.end(), holds_binary);
}

class E2eeTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}).last_insert_id;
    });
  }
  void befriend(std::int64_t a, std::int64_t b) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)", {a, b, b, a});
    });
  }
  std::int64_t count(store::Sql sql) {
    return db_.db().read([&](store::Reader& r) { return r.query_one(sql)->int64(0); });
  }

  static E2eeReply reply(const E2eeOutcome& outcome) {
    if (!outcome) ADD_FAILURE() << "refused: " << outcome.failure().error;
    return outcome ? *outcome : E2eeReply{};
  }
  static std::string code(const E2eeOutcome& outcome) {
    EXPECT_FALSE(outcome);
    return outcome ? "" : outcome.failure().code;
  }
  // The pushes of an outcome as "event>user/device" lines, in order.
  static std::vector<std::string> pushes(const E2eeOutcome& outcome) {
    std::vector<std::string> lines;
    for (const auto& push : reply(outcome).pushes) {
      lines.push_back(push.event + ">" + std::to_string(push.user) + "/" + push.device);
    }
    return lines;
  }

  void enrol(const E2eeCaller& caller, std::uint8_t key) {
    reply(devices_.register_device(caller,
                                   {{"identity_key", bytes(32, key)}, {"platform", "web"}, {"device_name", "t"}}));
  }
  std::int64_t invite(const E2eeCaller& from, std::int64_t to) {
    return reply(conversations_.invite(from, {{"peer_user_id", to}, {"initiator_ephemeral_key", bytes(32, 7)}}))
        .answer.at("conversation_id")
        .get<std::int64_t>();
  }
  E2eeOutcome accept(const E2eeCaller& by, std::int64_t id, std::uint8_t key = 8) {
    return conversations_.accept(by, {{"conversation_id", id}, {"acceptor_ephemeral_key", bytes(32, key)}});
  }
  E2eeOutcome send(const E2eeCaller& from, std::int64_t id, std::int64_t counter, std::uint8_t fill = 1) {
    return relay_.send(
        from,
        {{"conversation_id", id}, {"ciphertext", bytes(20, fill)}, {"nonce", bytes(24, fill)}, {"counter", counter}});
  }
  // Alice's first device invited Bob, and Bob's first device accepted.
  std::int64_t active() {
    const auto id = invite(a1_, b_);
    reply(accept(b1_, id));
    return id;
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  E2eeDevices devices_{db_.db(), clock_.clock()};
  E2eeConversations conversations_{db_.db(), clock_.clock()};
  E2eeRelay relay_{db_.db(), clock_.clock(), SendLimit{100, 1000}};
  std::int64_t a_ = add_user("alice");
  std::int64_t b_ = add_user("bob");
  std::int64_t c_ = add_user("carol");
  E2eeCaller a1_{a_, "a1"}, a2_{a_, "a2"}, b1_{b_, "b1"}, b2_{b_, "b2"}, c1_{c_, "c1"};

  void SetUp() override {
    befriend(a_, b_);
    for (const auto* caller : {&a1_, &a2_, &b1_, &b2_, &c1_})
      enrol(*caller, static_cast<std::uint8_t>(caller->device_id[1]));
  }
};

TEST_F(E2eeTest, RegisterRefusesBadPayloads) {
  const auto with = [](json changes) {
    json payload = {{"identity_key", bytes(32, 1)}, {"platform", "web"}, {"device_name", "Chrome"}};
    payload.merge_patch(changes);
    return payload;
  };
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("x")},
      {"key missing", with({{"identity_key", nullptr}})},
      {"key as text", with({{"identity_key", "AAAA"}})},
      {"key of 31 bytes", with({{"identity_key", bytes(31, 1)}})},
      {"platform missing", with({{"platform", nullptr}})},
      {"name too long", with({{"device_name", std::string(129, 'x')}})},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(code(devices_.register_device({c_, "c9"}, payload)).empty());
  }
  EXPECT_EQ(code(devices_.register_device({c_, ""}, with({}))), "device_required");
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_devices WHERE user_id = 3"), 1);
}

TEST_F(E2eeTest, ANewKeyForAKnownDeviceRevokesWhatWasBoundToIt) {
  const auto id = active();
  invite(b1_, a_);
  // The same key again changes nothing.
  EXPECT_TRUE(pushes(devices_.register_device(
                         b1_, {{"identity_key", bytes(32, '1')}, {"platform", "web"}, {"device_name", "t"}}))
                  .empty());
  const auto revoked =
      devices_.register_device(b1_, {{"identity_key", bytes(32, 99)}, {"platform", "web"}, {"device_name", "t"}});
  EXPECT_EQ(pushes(revoked), (std::vector<std::string>{"e2ee:conversation:revoked>1/", "e2ee:conversation:revoked>2/",
                                                       "e2ee:invite:cancelled>1/", "e2ee:conversation:revoked>2/",
                                                       "e2ee:conversation:revoked>1/"}));
  const auto rows = reply(conversations_.list(a1_)).answer.at("conversations");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.at("status"), "revoked");
  // The device is new now: it may start over.
  EXPECT_EQ(code(send(b1_, id, 1)), "not_active");
  invite(b1_, a_);
}

TEST_F(E2eeTest, InviteNeedsARegisteredDeviceAndAFriendWithOne) {
  add_user("dave");  // 4: a friend without devices
  befriend(a_, 4);
  const auto ephemeral = bytes(32, 7);
  const std::tuple<const char*, E2eeCaller, json, const char*> cases[] = {
      {"no device", {a_, ""}, {{"peer_user_id", b_}, {"initiator_ephemeral_key", ephemeral}}, "device_required"},
      {"unregistered device",
       {a_, "a9"},
       {{"peer_user_id", b_}, {"initiator_ephemeral_key", ephemeral}},
       "device_not_registered"},
      {"oneself", a1_, {{"peer_user_id", a_}, {"initiator_ephemeral_key", ephemeral}}, "self_not_allowed"},
      {"a stranger", a1_, {{"peer_user_id", c_}, {"initiator_ephemeral_key", ephemeral}}, "not_friends"},
      {"a friend without devices",
       a1_,
       {{"peer_user_id", 4}, {"initiator_ephemeral_key", ephemeral}},
       "peer_has_no_devices"},
      {"short key", a1_, {{"peer_user_id", b_}, {"initiator_ephemeral_key", bytes(16, 7)}}, "invalid_key"},
      {"peer as text", a1_, {{"peer_user_id", "2"}, {"initiator_ephemeral_key", ephemeral}}, "invalid_request"},
  };
  for (const auto& [name, caller, payload, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code(conversations_.invite(caller, payload)), expected);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_conversations"), 0);
}

TEST_F(E2eeTest, AnInviteReachesTheInviteeAndComesBackWhenItAsksForItsList) {
  const auto sent = conversations_.invite(a1_, {{"peer_user_id", b_}, {"initiator_ephemeral_key", bytes(32, 7)}});
  ASSERT_EQ(reply(sent).pushes.size(), 1u);
  const auto push = reply(sent).pushes[0];
  EXPECT_EQ(push.user, b_);
  EXPECT_EQ(push.payload.at("initiator_username"), "alice");
  EXPECT_EQ(push.payload.at("initiator_device_id"), "a1");
  EXPECT_EQ(push.payload.at("initiator_identity_key"), bytes(32, '1'));
  EXPECT_EQ(push.payload.at("initiator_ephemeral_key"), bytes(32, 7));

  // Bob was away: his list has no row for it, and the invite is pushed to the asking socket.
  const auto listed = conversations_.list(b2_);
  EXPECT_TRUE(reply(listed).answer.at("conversations").empty());
  ASSERT_EQ(reply(listed).pushes.size(), 1u);
  EXPECT_EQ(reply(listed).pushes[0].event, "e2ee:invite:incoming");
  EXPECT_EQ(reply(listed).pushes[0].sockets, DevicePush::Sockets::caller_only);
  const auto alice_rows = reply(conversations_.list(a1_)).answer.at("conversations");
  ASSERT_EQ(alice_rows.size(), 1u);
  EXPECT_EQ(alice_rows[0].at("status"), "pending");
  EXPECT_EQ(alice_rows[0].at("peer_device_id"), nullptr);
  EXPECT_TRUE(alice_rows[0].at("i_am_initiator").get<bool>());
}

TEST_F(E2eeTest, AcceptanceBindsTheAcceptingDeviceAndHandsTheInitiatorItsKeys) {
  const auto id = invite(a1_, b_);
  const auto accepted = accept(b2_, id, 8);
  EXPECT_EQ(pushes(accepted), (std::vector<std::string>{"e2ee:conversation:accepted>1/", "e2ee:invite:cancelled>2/"}));
  const auto payload = reply(accepted).pushes[0].payload;
  EXPECT_EQ(payload.at("peer_device_id"), "b2");
  EXPECT_EQ(payload.at("peer_identity_key"), bytes(32, '2'));
  EXPECT_EQ(payload.at("peer_ephemeral_key"), bytes(32, 8));
  // The same acceptance again, after a lost answer, is answered and changes nothing.
  EXPECT_TRUE(pushes(accept(b2_, id, 8)).empty());
  // An initiator that missed the push finds the keys in its list, as text.
  const auto row = reply(conversations_.list(a1_)).answer.at("conversations").at(0);
  EXPECT_EQ(row.at("status"), "active");
  EXPECT_EQ(row.at("peer_identity_key"), text_bytes(32, '2'));
  EXPECT_EQ(row.at("peer_ephemeral_key"), text_bytes(32, 8));
  EXPECT_FALSE(reply(conversations_.list(b1_)).answer.at("conversations").at(0).contains("peer_ephemeral_key"));
}

// Only the two bound devices take part; every other device of the two users is refused, and
// nothing refused is stored.
TEST_F(E2eeTest, DevicesThatAreNotBoundAreRefused) {
  const auto id = active();
  reply(send(a1_, id, 1));
  const std::tuple<const char*, std::function<E2eeOutcome()>, const char*> cases[] = {
      {"send from the initiator's other device", [&] { return send(a2_, id, 1); }, "not_bound"},
      {"send from the acceptor's other device", [&] { return send(b2_, id, 1); }, "not_bound"},
      {"send from a stranger", [&] { return send(c1_, id, 1); }, "not_found"},
      {"send without a device",
       [&] {
         return send({a_, ""}, id, 2);
       },
       "not_bound"},
      {"history on the initiator's other device",
       [&] {
         return relay_.history(a2_, {{"conversation_id", id}});
       },
       "not_bound"},
      {"history on the acceptor's other device",
       [&] {
         return relay_.history(b2_, {{"conversation_id", id}});
       },
       "not_bound"},
      {"history for a stranger",
       [&] {
         return relay_.history(c1_, {{"conversation_id", id}});
       },
       "not_found"},
      {"accept again on the bound device", [&] { return accept(b1_, id, 9); }, "already_accepted"},
      {"accept again on another device", [&] { return accept(b2_, id); }, "already_accepted"},
      {"accept by the initiator", [&] { return accept(a1_, id); }, "forbidden"},
      {"reject once active",
       [&] {
         return conversations_.reject(b1_, {{"conversation_id", id}});
       },
       "not_pending"},
  };
  for (const auto& [name, request, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code(request()), expected);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_messages"), 1);

  // A deletion request is approved by the other side only, never by the side that asked.
  EXPECT_EQ(reply(conversations_.remove(a1_, {{"conversation_id", id}})).answer.at("outcome"), "pending_peer");
  EXPECT_EQ(code(conversations_.approve_delete(a1_, {{"conversation_id", id}})), "forbidden");
  EXPECT_EQ(code(conversations_.approve_delete(a2_, {{"conversation_id", id}})), "forbidden");
  EXPECT_EQ(code(conversations_.approve_delete(c1_, {{"conversation_id", id}})), "not_found");
  EXPECT_EQ(code(send(a1_, id, 2)), "not_active");
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_conversations WHERE status = 'delete_pending'"), 1);
}

TEST_F(E2eeTest, MessagesGoToTheOtherBoundDeviceAndNeverBack) {
  const auto id = active();
  const auto sent = send(b1_, id, 1);
  EXPECT_EQ(pushes(sent), (std::vector<std::string>{"e2ee:message:received>1/a1", "e2ee:message:sent>2/b1"}));
  const auto pushed = reply(sent).pushes[0].payload;
  EXPECT_EQ(pushed.at("recipient_device_id"), "a1");
  EXPECT_EQ(pushed.at("sender_device_id"), "b1");
  EXPECT_EQ(pushed.at("ciphertext"), bytes(20, 1));
  EXPECT_EQ(pushed.at("sent_at"), 1'700'000'000);

  reply(send(a1_, id, 1));
  reply(send(a1_, id, 2));
  const auto history = reply(relay_.history(b1_, {{"conversation_id", id}, {"limit", 2}})).answer.at("messages");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].at("counter"), 2);
  EXPECT_EQ(history[0].at("nonce"), text_bytes(24, 1));
  EXPECT_EQ(history[0].at("ciphertext"), text_bytes(20, 1));
}

// A device that was away pages back through everything it missed, older pages by the id of the
// oldest message it has; no list or page carries bytes as attachments, however long it is.
TEST_F(E2eeTest, HistoryPagesBackAndListsCarryNoAttachments) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i) {
    const auto id = active();
    ids.push_back(id);
    for (std::int64_t counter = 1; counter <= 12; ++counter) reply(send(a1_, id, counter));
  }
  const auto list = reply(conversations_.list(a1_)).answer;
  EXPECT_EQ(list.at("conversations").size(), 7u);
  EXPECT_FALSE(holds_binary(list));

  const auto page = [&](json extra) {
    json payload = {{"conversation_id", ids.back()}, {"limit", 5}};
    payload.merge_patch(extra);
    const auto answer = reply(relay_.history(b1_, payload)).answer;
    EXPECT_FALSE(holds_binary(answer));
    std::vector<std::int64_t> counters;
    for (const auto& m : answer.at("messages")) counters.push_back(m.at("counter").get<std::int64_t>());
    return std::pair{counters, answer.at("messages")};
  };
  const auto [newest, rows] = page(json::object());
  EXPECT_EQ(newest, (std::vector<std::int64_t>{12, 11, 10, 9, 8}));
  EXPECT_EQ(page({{"before", rows.back().at("id")}}).first, (std::vector<std::int64_t>{7, 6, 5, 4, 3}));
  EXPECT_EQ(page({{"before", rows.back().at("id").get<std::int64_t>() - 5}}).first, (std::vector<std::int64_t>{2, 1}));
  EXPECT_TRUE(page({{"before", 1}}).first.empty());
  for (const auto& bad : {json(0), json("9"), json(-3)}) {
    EXPECT_EQ(code(relay_.history(b1_, {{"conversation_id", ids.back()}, {"before", bad}})), "invalid_request");
  }
}

TEST_F(E2eeTest, SendChecksEveryFieldAndRecognisesARetry) {
  const auto id = active();
  const auto with = [&](json changes) {
    json payload = {{"conversation_id", id}, {"ciphertext", bytes(16, 1)}, {"nonce", bytes(24, 1)}, {"counter", 1}};
    payload.merge_patch(changes);
    return payload;
  };
  const std::pair<const char*, json> cases[] = {
      {"counter zero", with({{"counter", 0}})},
      {"counter negative", with({{"counter", -1}})},
      {"counter fractional", with({{"counter", 1.5}})},
      {"counter past the safe integers", with({{"counter", std::int64_t{1} << 53}})},
      {"counter as text", with({{"counter", "1"}})},
      {"nonce of 23 bytes", with({{"nonce", bytes(23, 1)}})},
      {"nonce as text", with({{"nonce", std::string(24, 'n')}})},
      {"ciphertext shorter than a tag", with({{"ciphertext", bytes(15, 1)}})},
      {"ciphertext too large", with({{"ciphertext", bytes(E2eeRelay::kMaxCiphertext + 1, 1)}})},
      {"conversation missing", with({{"conversation_id", nullptr}})},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(code(relay_.send(a1_, payload)).empty());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_messages"), 0);

  const auto first = reply(send(a1_, id, 1, 5));
  const auto again = send(a1_, id, 1, 5);
  EXPECT_EQ(reply(again).answer, first.answer);
  EXPECT_TRUE(reply(again).pushes.empty());
  EXPECT_EQ(code(send(a1_, id, 1, 6)), "counter_reused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_messages"), 1);
}

TEST_F(E2eeTest, DeletionWithApprovalRemovesTheConversationAndItsCiphertext) {
  const auto id = active();
  reply(send(a1_, id, 1));
  reply(conversations_.remove(b1_, {{"conversation_id", id}}));
  const auto row = reply(conversations_.list(a1_)).answer.at("conversations").at(0);
  EXPECT_EQ(row.at("status"), "delete_pending");
  EXPECT_EQ(row.at("delete_requested_by"), "b1");
  // Each side learns whether the request is its own, whichever of its devices asks.
  EXPECT_FALSE(row.at("i_requested_delete").get<bool>());
  EXPECT_TRUE(reply(conversations_.list(b2_)).answer.at("conversations").at(0).at("i_requested_delete").get<bool>());

  // Either side may withdraw it.
  EXPECT_EQ(pushes(conversations_.reject_delete(b1_, {{"conversation_id", id}})),
            (std::vector<std::string>{"e2ee:conversation:delete:rejected>1/", "e2ee:conversation:delete:rejected>2/"}));
  reply(conversations_.remove(b1_, {{"conversation_id", id}}));
  EXPECT_EQ(pushes(conversations_.approve_delete(a2_, {{"conversation_id", id}})),
            (std::vector<std::string>{"e2ee:conversation:deleted>1/", "e2ee:conversation:deleted>2/"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_conversations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_messages"), 0);
}

TEST_F(E2eeTest, ConversationsWithoutMessagesGoAtOnce) {
  const auto pending = invite(a1_, b_);
  EXPECT_EQ(reply(conversations_.remove(a1_, {{"conversation_id", pending}})).answer.at("outcome"), "deleted");
  const auto rejected = invite(a1_, b_);
  EXPECT_EQ(pushes(conversations_.reject(b2_, {{"conversation_id", rejected}})),
            (std::vector<std::string>{"e2ee:conversation:rejected>1/", "e2ee:invite:cancelled>2/"}));
  EXPECT_TRUE(reply(conversations_.list(b1_)).answer.at("conversations").empty());
  EXPECT_EQ(reply(conversations_.remove(a1_, {{"conversation_id", rejected}})).answer.at("outcome"), "deleted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM e2ee_conversations"), 0);
}

}  // namespace
}  // namespace kavro::chat
