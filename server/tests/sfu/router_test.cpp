#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "chromium_offer.h"
#include "sfu/rtcp/bye.h"
#include "sfu/rtcp/feedback.h"
#include "sfu/rtcp/receiver_report.h"
#include "sfu/rtcp/sdes.h"
#include "sfu/rtcp/sender_report.h"
#include "sfu/rtp_packet.h"
#include "sfu/sfu_error.h"
#include "support/fake_browser.h"

namespace kavro::sfu {
namespace {

using namespace std::chrono_literals;
using testing::Announced;
using testing::Endpoint;
using testing::FakeBrowser;
using testing::make_rtp;
using testing::SentTrack;

constexpr std::uint16_t kPort = 50000;

SentTrack mic(std::uint32_t ssrc) { return {"audio", "0", ssrc, 0}; }
SentTrack screen(std::uint32_t ssrc, std::uint32_t rtx, std::string mid = "1") {
  return {"video", std::move(mid), ssrc, rtx};
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router_(io_.get_executor(), network_, listener_, kPort, {}, [this] { return now_; }) {}

  // Admits under the next free id, as the signalling does.
  SessionId admit(const std::string& call, UserId user) {
    const SessionId session = next_session_++;
    EXPECT_TRUE(router_.admit(session, call, user));
    return session;
  }

  // Admits, offers, connects and lets every renegotiation finish.
  FakeBrowser& join(const std::string& call, UserId user, const std::vector<SentTrack>& tracks) {
    const SessionId session = admit(call, user);
    auto browser = std::make_unique<FakeBrowser>(
        router_, Endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(40000 + user)));
    FakeBrowser& b = *browser;
    browsers_[session] = std::move(browser);
    const auto result = router_.on_offer(session, b.offer(tracks));
    EXPECT_FALSE(result.error) << result.error.message();
    b.take_answer(result.sdp);
    b.connect();
    settle();
    EXPECT_TRUE(b.connected());
    return b;
  }

  void pump() {
    for (int i = 0; i < 100000 && !network_.queue.empty(); ++i) {
      auto [to, bytes] = std::move(network_.queue.front());
      network_.queue.pop_front();
      for (auto& [session, b] : browsers_) {
        if (b->address() == to) b->receive(bytes);
      }
    }
  }

  // Runs posted offers and answers every one, until the unit has nothing more to offer.
  void settle() {
    for (int round = 0; round < 20; ++round) {
      pump();
      io_.restart();
      io_.poll();
      bool answered = false;
      for (auto& [session, queue] : listener_.offers) {
        while (!queue.empty()) {
          const std::string offer = queue.front();
          queue.pop_front();
          const auto it = browsers_.find(session);
          if (it == browsers_.end()) continue;
          EXPECT_FALSE(router_.on_answer(session, it->second->answer(offer)));
          answered = true;
        }
      }
      if (!answered && network_.queue.empty()) return;
    }
    ADD_FAILURE() << "negotiation did not settle";
  }

  SessionId session_of(const FakeBrowser& b) const {
    for (const auto& [session, browser] : browsers_) {
      if (browser.get() == &b) return session;
    }
    return 0;
  }

  // The SSRC on which `receiver` was told it gets `user`'s track of `kind`.
  static std::uint32_t ssrc_for(const FakeBrowser& receiver, UserId user, const std::string& kind, bool rtx = false) {
    for (const auto& [ssrc, a] : receiver.announced) {
      if (a.stream == std::to_string(user) && a.kind == kind && a.rtx == rtx) return ssrc;
    }
    return 0;
  }

  void clear_received() {
    for (auto& [session, b] : browsers_) {
      b->rtp.clear();
      b->rtcp.clear();
    }
  }

  boost::asio::io_context io_;
  testing::Network network_;
  testing::RecordingListener listener_;
  Router::Clock::time_point now_ = Router::Clock::time_point(1h);
  Router router_;
  std::map<SessionId, std::unique_ptr<FakeBrowser>> browsers_;
  SessionId next_session_ = 1;
};

TEST_F(RouterTest, AnswersAChromiumOfferWithWhatItForwards) {
  const SessionId session = admit("voice:1", 7);
  const auto result = router_.on_offer(session, kavro::sfu::testing::kChromiumOffer);
  ASSERT_FALSE(result.error) << result.error.message();
  const auto answer = sdp::parse(result.sdp);
  ASSERT_TRUE(answer);

  EXPECT_TRUE(answer->ice_lite);
  EXPECT_EQ(answer->bundle, (std::vector<std::string>{"0", "1"}));  // the data channel is refused
  ASSERT_EQ(answer->media.size(), 3u);
  for (const auto& m : {answer->media[0], answer->media[1]}) {
    EXPECT_EQ(m.port, kPort);
    EXPECT_EQ(m.connection, "IN IP4 127.0.0.1");
    EXPECT_EQ(m.setup, "passive");
    EXPECT_EQ(m.fingerprint, router_.fingerprint());
    EXPECT_EQ(m.fingerprint->algorithm, "sha-256");
    ASSERT_TRUE(m.ice);
    EXPECT_GE(m.ice->ufrag.size(), 4u);
    EXPECT_GE(m.ice->pwd.size(), 22u);
    EXPECT_TRUE(m.rtcp_mux);
    EXPECT_EQ(m.direction, sdp::Direction::recvonly);  // nobody else is in the call yet
    EXPECT_FALSE(m.msid);
    EXPECT_EQ(m.candidates, (std::vector<std::string>{"1 1 udp 2130706431 127.0.0.1 50000 typ host"}));
  }
  const auto& audio = answer->media[0];
  EXPECT_EQ(audio.codecs, (std::vector<sdp::Codec>{{111, "opus", 48000, 2, "minptime=10;useinbandfec=1", {}}}));
  EXPECT_EQ(audio.extensions, (std::vector<sdp::HeaderExtension>{{1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"},
                                                                 {4, "urn:ietf:params:rtp-hdrext:sdes:mid"}}));
  const auto& video = answer->media[1];
  std::vector<std::string> formats;
  for (const auto& c : video.codecs) formats.push_back(std::to_string(c.payload_type) + " " + c.name + " " + c.fmtp);
  EXPECT_EQ(formats, (std::vector<std::string>{
                         "96 VP8 ",
                         "102 H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
                         "39 H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f",
                         "97 rtx apt=96",
                         "103 rtx apt=102",
                         "40 rtx apt=39",
                     }));
  EXPECT_EQ(video.codecs[0].feedback, (std::vector<std::string>{"ccm fir", "nack", "nack pli"}));
  std::vector<std::string> uris;
  for (const auto& e : video.extensions) uris.push_back(std::to_string(e.id) + " " + e.uri);
  EXPECT_EQ(uris, (std::vector<std::string>{"14 urn:ietf:params:rtp-hdrext:toffset", "13 urn:3gpp:video-orientation",
                                            "5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
                                            "6 http://www.webrtc.org/experiments/rtp-hdrext/video-content-type",
                                            "7 http://www.webrtc.org/experiments/rtp-hdrext/video-timing",
                                            "8 http://www.webrtc.org/experiments/rtp-hdrext/color-space",
                                            "4 urn:ietf:params:rtp-hdrext:sdes:mid"}));
  EXPECT_TRUE(answer->media[2].rejected());
  EXPECT_EQ(answer->media[2].mid, "2");
}

TEST_F(RouterTest, ForwardsEachParticipantToEveryOtherInTheCall) {
  auto& a = join("voice:1", 1, {mic(0xA1)});
  auto& b = join("voice:1", 2, {mic(0xB1)});
  auto& c = join("voice:1", 3, {mic(0xC1)});
  auto& elsewhere = join("voice:2", 4, {mic(0xD1)});
  // Each session's transport came up once, and the signalling heard it.
  EXPECT_EQ(listener_.connected, (std::vector<SessionId>{1, 2, 3, 4}));

  // Every member is offered the others' audio, in a stream named by the sender's user id.
  EXPECT_EQ(a.announced.size(), 2u);
  EXPECT_NE(ssrc_for(a, 2, "audio"), 0u);
  EXPECT_NE(ssrc_for(a, 3, "audio"), 0u);
  EXPECT_NE(ssrc_for(b, 1, "audio"), 0u);
  EXPECT_TRUE(elsewhere.announced.empty());

  clear_received();
  a.send_rtp(make_rtp(111, 7, 0xA1, {1, 2, 3}, "0"));
  pump();
  for (FakeBrowser* receiver : {&b, &c}) {
    ASSERT_EQ(receiver->rtp.size(), 1u);
    const auto p = RtpPacket::parse(receiver->rtp[0]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ssrc(), ssrc_for(*receiver, 1, "audio"));
    EXPECT_EQ(p->payload_type(), 111);
    EXPECT_EQ(p->sequence_number(), 7);
    EXPECT_EQ(Bytes(p->body().begin(), p->body().end()), (Bytes{1, 2, 3}));
    // The audio level keeps its id; MID now names the receiver's own section.
    EXPECT_EQ(Bytes(p->extension(1)->begin(), p->extension(1)->end()), Bytes{0x7f});
    const auto mid = p->extension(4);
    ASSERT_TRUE(mid);
    EXPECT_EQ(std::string(mid->begin(), mid->end()), receiver->announced.at(p->ssrc()).mid);
  }
  EXPECT_TRUE(a.rtp.empty());
  EXPECT_TRUE(elsewhere.rtp.empty());
}

TEST_F(RouterTest, ServerMuteStopsOnlyThatUsersAudio) {
  auto& a = join("voice:1", 1, {mic(0xA1), screen(0xA2, 0xA3)});
  auto& b = join("voice:1", 2, {mic(0xB1)});
  router_.set_server_muted(session_of(a), true);
  clear_received();

  a.send_rtp(make_rtp(111, 1, 0xA1, {1}));
  a.send_rtp(make_rtp(96, 1, 0xA2, {2}));
  b.send_rtp(make_rtp(111, 1, 0xB1, {3}));
  pump();
  ASSERT_EQ(b.rtp.size(), 1u);
  EXPECT_EQ(RtpPacket::parse(b.rtp[0])->ssrc(), ssrc_for(b, 1, "video"));
  ASSERT_EQ(a.rtp.size(), 1u);
  EXPECT_EQ(RtpPacket::parse(a.rtp[0])->ssrc(), ssrc_for(a, 2, "audio"));

  router_.set_server_muted(session_of(a), false);
  a.send_rtp(make_rtp(111, 2, 0xA1, {1}));
  pump();
  ASSERT_EQ(b.rtp.size(), 2u);
  EXPECT_EQ(RtpPacket::parse(b.rtp[1])->ssrc(), ssrc_for(b, 1, "audio"));
}

TEST_F(RouterTest, AudioAndScreenOfOneUserShareTheUsersStream) {
  auto& a = join("group:9", 1, {mic(0xA1), screen(0xA2, 0xA3)});
  auto& b = join("group:9", 2, {mic(0xB1)});

  std::set<std::string> streams, kinds;
  for (const auto& [ssrc, announced] : b.announced) {
    streams.insert(announced.stream);
    kinds.insert(announced.kind);
  }
  EXPECT_EQ(streams, std::set<std::string>{"1"});
  EXPECT_EQ(kinds, (std::set<std::string>{"audio", "video"}));
  ASSERT_NE(ssrc_for(b, 1, "video", true), 0u);

  // The new receiver's video starts on a key frame: the unit asked A for one.
  const bool asked = std::any_of(a.rtcp.begin(), a.rtcp.end(), [](const Bytes& compound) {
    const auto packets = rtcp::split_compound(compound);
    return packets && std::any_of(packets->begin(), packets->end(), [](const rtcp::PacketView& p) {
             const auto f = rtcp::Feedback::parse(p);
             return f && f->type == rtcp::kPayloadFeedback && f->format == rtcp::kPli && f->media_ssrc == 0xA2;
           });
  });
  EXPECT_TRUE(asked);

  // A retransmission travels on the receiver's RTX SSRC with its rtx payload type.
  clear_received();
  a.send_rtp(make_rtp(97, 3, 0xA3, {0x00, 0x02, 0xaa}));
  pump();
  ASSERT_EQ(b.rtp.size(), 1u);
  const auto p = RtpPacket::parse(b.rtp[0]);
  EXPECT_EQ(p->ssrc(), ssrc_for(b, 1, "video", true));
  // b's numbers for the video section: rtx repairing VP8, as the unit offered them.
  const auto& codecs = b.announced.at(p->ssrc()).codecs;
  const auto vp8 = std::find_if(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "VP8"; });
  const auto rtx =
      std::find_if(codecs.begin(), codecs.end(), [&](const auto& c) { return c.payload_type == p->payload_type(); });
  ASSERT_NE(vp8, codecs.end());
  ASSERT_NE(rtx, codecs.end());
  EXPECT_EQ(rtx->name, "rtx");
  EXPECT_EQ(rtx->fmtp, "apt=" + std::to_string(vp8->payload_type));
}

TEST_F(RouterTest, RoutesFeedbackToTheSenderAndReportsToTheReceivers) {
  auto& a = join("voice:1", 1, {mic(0xA1), screen(0xA2, 0xA3)});
  auto& b = join("voice:1", 2, {mic(0xB1)});
  auto& c = join("voice:1", 3, {mic(0xC1)});
  clear_received();
  const std::uint32_t video_at_b = ssrc_for(b, 1, "video");
  ASSERT_NE(video_at_b, 0u);

  Bytes feedback;
  rtcp::ReceiverReport{0xB1, {{video_at_b, 3, 12, 5000, 7, 0x1234, 0x10}}}.append(feedback);
  rtcp::Feedback{rtcp::kPayloadFeedback, rtcp::kPli, 0xB1, video_at_b, {}}.append(feedback);
  rtcp::Feedback{rtcp::kRtpFeedback, rtcp::kNack, 0xB1, video_at_b, {0x00, 0x64, 0x00, 0x01}}.append(feedback);
  rtcp::Feedback{rtcp::kPayloadFeedback, rtcp::kAppLayer, 0xB1, 0, {'R', 'E', 'M', 'B', 1, 0, 0, 1, 0, 0, 0, 1}}.append(
      feedback);
  b.send_rtcp(feedback);
  pump();

  ASSERT_EQ(a.rtcp.size(), 1u);
  const auto packets = rtcp::split_compound(a.rtcp[0]);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 3u);  // REMB is dropped
  const auto rr = rtcp::ReceiverReport::parse((*packets)[0]);
  ASSERT_TRUE(rr);
  ASSERT_EQ(rr->blocks.size(), 1u);
  EXPECT_EQ(rr->blocks[0].ssrc, 0xA2u);
  EXPECT_EQ(rr->blocks[0].highest_sequence, 5000u);
  const auto pli = rtcp::Feedback::parse((*packets)[1]);
  EXPECT_EQ(pli->format, rtcp::kPli);
  EXPECT_EQ(pli->media_ssrc, 0xA2u);
  EXPECT_EQ(pli->sender_ssrc, rr->sender_ssrc);
  const auto nack = rtcp::Feedback::parse((*packets)[2]);
  EXPECT_EQ(nack->type, rtcp::kRtpFeedback);
  EXPECT_EQ(nack->media_ssrc, 0xA2u);
  EXPECT_EQ(nack->fci, (Bytes{0x00, 0x64, 0x00, 0x01}));
  EXPECT_TRUE(c.rtcp.empty());

  // The sender's report, description and goodbye reach each receiver under that receiver's
  // SSRC, without the sender's own reception blocks.
  Bytes report;
  rtcp::SenderReport{0xA2, 0x0102030405060708, 9000, 10, 1000, {{0x1, 0, 0, 0, 0, 0, 0}}}.append(report);
  rtcp::SourceDescription{{{0xA2, "browser"}}}.append(report);
  rtcp::Bye{{0xA2}}.append(report);
  a.send_rtcp(report);
  pump();
  for (FakeBrowser* receiver : {&b, &c}) {
    ASSERT_EQ(receiver->rtcp.size(), 1u);
    const auto forwarded = rtcp::split_compound(receiver->rtcp[0]);
    ASSERT_TRUE(forwarded);
    ASSERT_EQ(forwarded->size(), 3u);
    const std::uint32_t ours = ssrc_for(*receiver, 1, "video");
    const auto sr = rtcp::SenderReport::parse((*forwarded)[0]);
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->sender_ssrc, ours);
    EXPECT_EQ(sr->ntp_timestamp, 0x0102030405060708u);
    EXPECT_TRUE(sr->blocks.empty());
    const auto sdes = rtcp::SourceDescription::parse((*forwarded)[1]);
    ASSERT_TRUE(sdes);
    EXPECT_EQ(sdes->chunks[0].ssrc, ours);
    EXPECT_EQ(sdes->chunks[0].cname, "kavro-1");
    EXPECT_EQ(rtcp::Bye::parse((*forwarded)[2])->ssrcs, std::vector<std::uint32_t>{ours});
  }
}

TEST_F(RouterTest, NeverYieldsOnAnOfferCollision) {
  auto& a = join("voice:1", 1, {mic(0xA1)});
  const SessionId a_session = session_of(a);
  // B joins; the unit's offer to A goes out but A's answer has not come back yet.
  const SessionId b_session = admit("voice:1", 2);
  auto b_owned = std::make_unique<FakeBrowser>(router_, Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40002));
  auto& b = *b_owned;
  browsers_[b_session] = std::move(b_owned);
  b.take_answer(router_.on_offer(b_session, b.offer({mic(0xB1)})).sdp);
  b.connect();
  pump();
  io_.restart();
  io_.poll();
  ASSERT_EQ(listener_.offers[a_session].size(), 1u);
  const std::string unit_offer = listener_.offers[a_session].front();
  listener_.offers[a_session].clear();

  // A starts sharing at the same moment: its offer crosses ours and is ignored.
  const std::string crossing = a.offer({mic(0xA1), screen(0xA2, 0xA3)});
  EXPECT_EQ(router_.on_offer(a_session, crossing).error, SfuError::offer_ignored);

  // A rolls back, answers ours, and offers again (its screen now after our section): answered.
  EXPECT_FALSE(router_.on_answer(a_session, a.answer(unit_offer)));
  EXPECT_EQ(a.mids(), (std::vector<std::string>{"0", "1"}));
  const auto again = router_.on_offer(a_session, a.offer({mic(0xA1), screen(0xA2, 0xA3, "2")}));
  ASSERT_FALSE(again.error) << again.error.message();
  a.take_answer(again.sdp);
  settle();
  EXPECT_NE(ssrc_for(b, 1, "video"), 0u);
  EXPECT_NE(ssrc_for(a, 2, "audio"), 0u);
}

TEST_F(RouterTest, TakesATrackTheBrowserStartsInItsAnswer) {
  auto& a = join("voice:1", 1, {mic(0xA1)});
  auto& b = join("voice:1", 2, {mic(0xB1), screen(0xB2, 0xB3)});
  const std::string b_screen_at_a = a.announced.at(ssrc_for(a, 2, "video")).mid;

  // C joins: the unit's offer to A is out. A starts sharing on the section that carries B's
  // screen (the browser's addTrack reuses it) and offers; its offer is ignored.
  const SessionId a_session = session_of(a);
  const SessionId c_session = admit("voice:1", 3);
  auto c_owned = std::make_unique<FakeBrowser>(router_, Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40003));
  auto& c = *c_owned;
  browsers_[c_session] = std::move(c_owned);
  c.take_answer(router_.on_offer(c_session, c.offer({mic(0xC1)})).sdp);
  c.connect();
  pump();
  io_.restart();
  io_.poll();
  ASSERT_EQ(listener_.offers[a_session].size(), 1u);
  const std::string unit_offer = listener_.offers[a_session].front();
  listener_.offers[a_session].clear();
  EXPECT_EQ(router_.on_offer(a_session, a.offer({mic(0xA1), screen(0xA2, 0xA3, b_screen_at_a)})).error,
            SfuError::offer_ignored);

  // A rolls back and answers; the share goes out in that answer, with no offer of A's after it.
  const std::string answer = a.answer(unit_offer);
  EXPECT_NE(answer.find("a=ssrc:" + std::to_string(0xA2)), std::string::npos);
  EXPECT_FALSE(router_.on_answer(a_session, answer));
  settle();
  ASSERT_NE(ssrc_for(b, 1, "video"), 0u);
  ASSERT_NE(ssrc_for(c, 1, "video"), 0u);
  clear_received();
  a.send_rtp(make_rtp(96, 1, 0xA2, {5}));
  pump();
  ASSERT_EQ(b.rtp.size(), 1u);
  EXPECT_EQ(RtpPacket::parse(b.rtp[0])->ssrc(), ssrc_for(b, 1, "video"));
  EXPECT_EQ(c.rtp.size(), 1u);
  // B's screen still reaches A on the same section.
  b.send_rtp(make_rtp(96, 1, 0xB2, {6}));
  pump();
  ASSERT_EQ(a.rtp.size(), 1u);
  EXPECT_EQ(a.announced.at(RtpPacket::parse(a.rtp[0])->ssrc()).mid, b_screen_at_a);
}

TEST_F(RouterTest, TearsDownAPeerThatLeavesAndReusesItsSections) {
  auto& a = join("voice:1", 1, {mic(0xA1)});
  auto& b = join("voice:1", 2, {mic(0xB1)});
  const auto b_session = session_of(b);
  const std::string mid_of_b = a.announced.at(ssrc_for(a, 2, "audio")).mid;

  router_.leave(b_session);
  settle();
  EXPECT_TRUE(a.announced.empty());  // the section is inactive now
  EXPECT_FALSE(router_.admitted(b_session));
  EXPECT_EQ(router_.on_offer(b_session, b.offer({mic(0xB1)})).error, SfuError::not_admitted);
  clear_received();
  b.send_rtp(make_rtp(111, 1, 0xB1, {1}));
  pump();
  EXPECT_TRUE(a.rtp.empty());

  // A newcomer's track takes the idle section instead of a new one.
  const auto sections_before = a.mids().size();
  join("voice:1", 3, {mic(0xC1)});
  EXPECT_EQ(a.mids().size(), sections_before);
  EXPECT_EQ(a.announced.at(ssrc_for(a, 3, "audio")).mid, mid_of_b);
}

TEST_F(RouterTest, EndsASessionWhenConsentStops) {
  auto& a = join("voice:1", 1, {mic(0xA1)});
  auto& b = join("voice:1", 2, {mic(0xB1)});
  const auto a_session = session_of(a);
  const auto b_session = session_of(b);

  now_ += 20s;
  b.check();  // B keeps its consent fresh; A has gone silent
  pump();
  now_ += 11s;
  router_.tick();
  ASSERT_EQ(listener_.closed.size(), 1u);
  EXPECT_EQ(listener_.closed[0], std::pair(a_session, CloseReason::consent_expired));
  EXPECT_FALSE(router_.admitted(a_session));
  EXPECT_TRUE(router_.admitted(b_session));
  settle();
  EXPECT_TRUE(b.announced.empty());

  now_ += 25s;
  b.check();
  pump();
  router_.tick();
  EXPECT_EQ(listener_.closed.size(), 1u);
}

TEST_F(RouterTest, EndsASessionWhoseCertificateIsNotTheOffered) {
  const SessionId session = admit("voice:1", 1);
  FakeBrowser& a = *(browsers_[session] = std::make_unique<FakeBrowser>(
                         router_, Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40001)));
  std::string offer = a.offer({mic(0xA1)});
  const auto at = offer.find("a=fingerprint:sha-256 ") + 22;
  offer.replace(at, 95, DtlsCertificate::generate().fingerprint().value);
  const auto result = router_.on_offer(session, offer);
  ASSERT_FALSE(result.error);
  a.take_answer(result.sdp);
  a.connect();
  pump();
  EXPECT_FALSE(a.connected());
  EXPECT_TRUE(listener_.connected.empty()) << "a failed handshake never connects";
  ASSERT_EQ(listener_.closed.size(), 1u);
  EXPECT_EQ(listener_.closed[0], std::pair(session, CloseReason::transport_failed));
  EXPECT_FALSE(router_.admitted(session));
}

TEST_F(RouterTest, RestartsIceWhenTheOfferBringsNewCredentials) {
  auto& a = join("voice:1", 1, {mic(0xA1)});
  auto& b = join("voice:1", 2, {mic(0xB1)});
  const auto old_ice = *a.unit_ice;

  a.restart_ice();
  const auto result = router_.on_offer(session_of(a), a.offer({mic(0xA1)}));
  ASSERT_FALSE(result.error);
  a.take_answer(result.sdp);
  ASSERT_TRUE(a.unit_ice);
  EXPECT_NE(a.unit_ice->ufrag, old_ice.ufrag);
  EXPECT_NE(a.unit_ice->pwd, old_ice.pwd);

  const int before = a.stun_responses;
  a.check();
  pump();
  EXPECT_EQ(a.stun_responses, before + 1);

  // The DTLS session and its keys carry on over the new checks.
  clear_received();
  a.send_rtp(make_rtp(111, 9, 0xA1, {9}));
  pump();
  EXPECT_EQ(b.rtp.size(), 1u);
}

TEST_F(RouterTest, RefusesWhatWasNeverAdmittedOrDoesNotFit) {
  const SessionId stranger = 4711;
  EXPECT_EQ(router_.on_offer(stranger, kavro::sfu::testing::kChromiumOffer).error, SfuError::not_admitted);
  EXPECT_EQ(router_.on_answer(stranger, kavro::sfu::testing::kChromiumOffer), SfuError::not_admitted);
  EXPECT_EQ(router_.on_remote_candidate(stranger, {"candidate:1 1 udp 1 127.0.0.1 1 typ host", "0", 0, ""}),
            SfuError::not_admitted);
  EXPECT_TRUE(listener_.offers.empty());

  auto& a = join("voice:1", 1, {mic(0xA1)});
  const auto a_session = session_of(a);
  // A taken id, or a second session of one user in one call, admits nobody.
  EXPECT_FALSE(router_.admit(a_session, "voice:2", 2));
  EXPECT_FALSE(router_.admit(a_session + 1, "voice:1", 1));
  EXPECT_FALSE(router_.admitted(a_session + 1));
  EXPECT_EQ(router_.session_of("voice:2", 2), std::nullopt);
  EXPECT_EQ(router_.on_answer(a_session, a.offer({mic(0xA1)})), SfuError::no_pending_offer);
  EXPECT_EQ(router_.on_offer(a_session, "v=0\r\nm=audio x\r\n").error, SfuError::bad_description);

  // Sections keep their mids, and the certificate cannot change once DTLS is up.
  std::string renamed = a.offer({mic(0xA1)});
  renamed.replace(renamed.find("a=group:BUNDLE 0"), 16, "a=group:BUNDLE 5");
  renamed.replace(renamed.find("a=mid:0"), 7, "a=mid:5");
  EXPECT_EQ(router_.on_offer(a_session, renamed).error, SfuError::bad_description);
  EXPECT_EQ(router_.on_offer(a_session, kavro::sfu::testing::kChromiumOffer).error, SfuError::bad_description);
  std::string passive = a.offer({mic(0xA1)});
  passive.replace(passive.find("a=setup:actpass"), 15, "a=setup:passive");
  EXPECT_EQ(router_.on_offer(a_session, passive).error, SfuError::bad_description);

  EXPECT_FALSE(router_.on_remote_candidate(
      a_session, {"candidate:1 1 udp 2122260223 127.0.0.1 40001 typ host generation 0", "0", 0, ""}));
  EXPECT_EQ(router_.on_remote_candidate(a_session, {"candidate:1 1 udp", "0", 0, ""}), SfuError::bad_candidate);
  EXPECT_EQ(router_.on_remote_candidate(a_session,
                                        {"candidate:1 1 udp 2122260223 127.0.0.1 40001 typ host", "0", 0, "old-ufrag"}),
            SfuError::bad_candidate);

  // A check naming no session gets no answer; media from an address never checked goes nowhere.
  auto& b = join("voice:1", 2, {mic(0xB1)});
  clear_received();
  FakeBrowser intruder(router_, Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40099));
  intruder.unit_ice = IceCredentials{"nosuchufrag", "nosuchpassword-0123456789"};
  intruder.check();
  EXPECT_TRUE(network_.queue.empty());
  router_.on_datagram(make_rtp(111, 1, 0xA1, {1}), intruder.address());
  pump();
  EXPECT_TRUE(b.rtp.empty());
}

}  // namespace
}  // namespace kavro::sfu
