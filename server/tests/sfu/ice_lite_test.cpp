#include <gtest/gtest.h>

#include "sfu/ice_lite.h"

namespace kavro::sfu {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

const IceCredentials kBrowser{"brws", "browser-password-0123456789"};

struct CheckOptions {
  std::string username;
  std::string password;
  bool priority = true;
  bool fingerprint = true;
  bool nominate = false;
  stun::MessageClass cls = stun::MessageClass::request;
};

// A connectivity check as a controlling browser sends it (RFC 8445 7.1.1).
Bytes check(const CheckOptions& o, std::uint8_t id = 1) {
  TransactionId transaction{};
  transaction.fill(id);
  StunWriter w(stun::kBindingMethod, o.cls, transaction);
  w.add_string(stun::kUsername, o.username);
  if (o.priority) w.add_u32(stun::kPriority, 0x6e7f1eff);
  w.add_u64(stun::kIceControlling, 0x0102030405060708);
  if (o.nominate) w.add_flag(stun::kUseCandidate);
  return w.finish(o.password, o.fingerprint);
}

class IceLiteTest : public ::testing::Test {
 protected:
  IceLiteTest() : ice_(start_) { ice_.set_remote(kBrowser, start_); }

  CheckOptions valid() const { return {ice_.local().ufrag + ":" + kBrowser.ufrag, ice_.local().pwd}; }
  std::optional<Bytes> send(const CheckOptions& o, const udp::endpoint& from, IceLite::Clock::time_point at) {
    const auto request = StunMessage::parse(check(o));
    return request ? ice_.handle_request(*request, from, at) : std::nullopt;
  }

  const IceLite::Clock::time_point start_{};
  const udp::endpoint a_{make_address("127.0.0.1"), 50000};
  const udp::endpoint b_{make_address("::1"), 50001};
  IceLite ice_;
};

TEST_F(IceLiteTest, AnswersAValidCheckWithTheMappedAddress) {
  const auto response = send(valid(), a_, start_);
  ASSERT_TRUE(response);
  const auto m = StunMessage::parse(*response);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message_class(), stun::MessageClass::success_response);
  EXPECT_EQ(m->transaction_id(), (TransactionId{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(m->xor_mapped_address(), a_);
  EXPECT_TRUE(m->check_integrity(ice_.local().pwd));
  EXPECT_TRUE(m->check_fingerprint());
  EXPECT_EQ(ice_.destination(), a_);
}

TEST_F(IceLiteTest, DropsChecksThatFailTheCredentials) {
  const auto base = valid();
  const std::vector<std::pair<const char*, CheckOptions>> cases = {
      {"another session's ufrag", {"zzzzzzzz:" + kBrowser.ufrag, base.password}},
      {"another browser's ufrag", {ice_.local().ufrag + ":other", base.password}},
      {"no remote part", {ice_.local().ufrag, base.password}},
      {"wrong password", {base.username, "not-the-password-at-all"}},
      {"browser's own password", {base.username, kBrowser.pwd}},
      {"no fingerprint", {base.username, base.password, true, false}},
      {"no priority", {base.username, base.password, false}},
      {"an indication", {base.username, base.password, true, true, false, stun::MessageClass::indication}},
  };
  for (const auto& [name, options] : cases) {
    EXPECT_FALSE(send(options, a_, start_)) << name;
  }
  EXPECT_FALSE(ice_.destination());
  EXPECT_FALSE(ice_.is_validated(a_));
}

TEST_F(IceLiteTest, FollowsTheBrowsersNomination) {
  ASSERT_TRUE(send(valid(), a_, start_));
  ASSERT_TRUE(send(valid(), b_, start_));
  EXPECT_EQ(ice_.destination(), b_);  // the latest checked pair until one is nominated
  auto nominate = valid();
  nominate.nominate = true;
  ASSERT_TRUE(send(nominate, a_, start_));
  ASSERT_TRUE(send(valid(), b_, start_));
  EXPECT_EQ(ice_.destination(), a_);
  EXPECT_TRUE(ice_.is_validated(b_));
}

TEST_F(IceLiteTest, ConsentLastsThirtySecondsFromTheLastValidCheck) {
  EXPECT_FALSE(ice_.consent_expired(start_ + 30s, 30s));
  EXPECT_TRUE(ice_.consent_expired(start_ + 31s, 30s));
  ASSERT_TRUE(send(valid(), a_, start_ + 25s));
  EXPECT_FALSE(send({"zzzz:" + kBrowser.ufrag, valid().password}, a_, start_ + 50s));  // no refresh
  EXPECT_FALSE(ice_.consent_expired(start_ + 55s, 30s));
  EXPECT_TRUE(ice_.consent_expired(start_ + 56s, 30s));
}

TEST_F(IceLiteTest, NewRemoteCredentialsRestartIce) {
  ASSERT_TRUE(send(valid(), a_, start_));
  const auto old = valid();
  const IceCredentials before = ice_.local();
  EXPECT_FALSE(ice_.set_remote(kBrowser, start_ + 10s));  // the same credentials again
  EXPECT_EQ(ice_.local(), before);

  const IceCredentials restarted{"new1", "restarted-password-012345678"};
  EXPECT_TRUE(ice_.set_remote(restarted, start_ + 40s));
  EXPECT_NE(ice_.local().ufrag, before.ufrag);
  EXPECT_NE(ice_.local().pwd, before.pwd);
  EXPECT_FALSE(ice_.consent_expired(start_ + 60s, 30s));  // consent starts over
  EXPECT_FALSE(send(old, a_, start_ + 41s));
  EXPECT_TRUE(send({ice_.local().ufrag + ":" + restarted.ufrag, ice_.local().pwd}, a_, start_ + 41s));
  EXPECT_EQ(ice_.destination(), a_);  // media keeps its path meanwhile
}

}  // namespace
}  // namespace kavro::sfu
