#include <gtest/gtest.h>

#include <random>

#include "chromium_offer.h"
#include "codec_properties.h"
#include "sfu/rtcp/feedback.h"
#include "sfu/rtcp/sdes.h"
#include "sfu/rtcp/sender_report.h"
#include "sfu/stun_message.h"
#include "support/fake_browser.h"

namespace kavro::sfu::testing {
namespace {

// Bounded, seeded mutations of good inputs: flipped, dropped and inserted bytes, cuts and
// repeats. The sanitizers catch any read out of bounds; the properties catch wrong results.
template <typename Input, typename Check>
void mutate(const Input& seed, Check&& check, int rounds = 4000) {
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    Input input = seed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const std::size_t at = random() % input.size();
      switch (random() % 5) {
        case 0:
          input[at] = static_cast<typename Input::value_type>(input[at] ^ (1u << (random() % 8)));
          break;
        case 1:
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 2:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                       static_cast<typename Input::value_type>(random()));
          break;
        case 3:
          input.resize(at);
          break;
        default:
          input.insert(input.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
    }
    ASSERT_TRUE(check(input)) << "round " << round;
  }
}

TEST(CodecMutation, Stun) {
  TransactionId id{};
  id.fill(7);
  const Bytes seed = StunWriter(stun::kBindingMethod, stun::MessageClass::request, id)
                         .add_string(stun::kUsername, "abcd:efgh")
                         .add_u32(stun::kPriority, 1)
                         .add_flag(stun::kUseCandidate)
                         .add_xor_mapped_address({boost::asio::ip::make_address("::1"), 9})
                         .finish(std::string_view("password"), true);
  mutate(seed, [](const Bytes& b) { return stun_keeps_its_word(b); });
}

TEST(CodecMutation, Rtp) {
  mutate(make_rtp(111, 9, 0x11223344, {1, 2, 3, 4, 5}, "12"),
         [](const Bytes& b) { return rtp_rewrites_faithfully(b); });
}

TEST(CodecMutation, Rtcp) {
  Bytes seed;
  rtcp::SenderReport{1, 2, 3, 4, 5, {{6, 7, 8, 9, 10, 11, 12}}}.append(seed);
  rtcp::SourceDescription{{{1, "cname"}, {2, "x"}}}.append(seed);
  rtcp::Feedback{rtcp::kPayloadFeedback, rtcp::kFir, 1, 0, rtcp::write_fir({{5, 1}})}.append(seed);
  rtcp::Feedback{rtcp::kRtpFeedback, rtcp::kNack, 1, 2, {0, 1, 0, 0}}.append(seed);
  mutate(seed, [](const Bytes& b) { return rtcp_round_trips(b); });
}

TEST(CodecMutation, Sdp) {
  mutate(
      std::string(kChromiumOffer), [](const std::string& s) { return sdp_round_trips(s); }, 1500);
}

}  // namespace
}  // namespace kavro::sfu::testing
