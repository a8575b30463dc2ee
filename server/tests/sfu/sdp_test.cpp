/*
 * Tests the SDP reader and writer against a captured browser offer, a hand-built description and a
 * set of broken inputs. The first test parses the offer into a SessionDescription and checks
 * session fields, each media section's codecs, extensions and SSRCs, and the per-section transport
 * lookups. The round-trip tests write a description to text and parse it again, expecting an equal
 * result. The last test checks that every malformed input is refused with an error message, and
 * that the section-count limit is enforced.
 */
#include <gtest/gtest.h>

#include "chromium_offer.h"
#include "sfu/sdp/session_description.h"

namespace kavro::sfu::sdp {
namespace {

using kavro::sfu::testing::kChromiumOffer;

TEST(Sdp, ReadsAChromiumOffer) {
  std::string error;
  // parse takes an optional error out-parameter; streaming it into the assertion shows why the
  // offer was refused if this ever fails.
  const auto d = parse(kChromiumOffer, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->session_id, 5496745296133745081u);
  EXPECT_EQ(d->session_version, 2u);
  EXPECT_EQ(d->bundle, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(d->extmap_allow_mixed);
  ASSERT_EQ(d->media.size(), 3u);

  const MediaSection& audio = d->media[0];
  EXPECT_EQ(audio.kind, "audio");
  EXPECT_EQ(audio.mid, "0");
  EXPECT_EQ(audio.direction, Direction::sendrecv);
  EXPECT_TRUE(audio.rtcp_mux);
  EXPECT_TRUE(audio.rtcp_rsize);
  // ICE credentials, fingerprint and setup are read through ice_of, fingerprint_of and setup_of
  // for a given section rather than from section fields, so they can answer from session-level
  // values too, as the hand-built test below relies on.
  EXPECT_EQ(d->ice_of(audio), (IceCredentials{"kQ7x", "Zr1uYv3xXb9mJq2Lc8Nd4Ht6"}));
  ASSERT_TRUE(d->fingerprint_of(audio));
  EXPECT_EQ(d->fingerprint_of(audio)->algorithm, "sha-256");
  EXPECT_TRUE(d->fingerprint_of(audio)->value.starts_with("5C:1E:9B"));
  EXPECT_EQ(d->setup_of(audio), "actpass");
  ASSERT_EQ(audio.codecs.size(), 8u);
  // The Codec fields run payload type, name, clock rate, channels, raw fmtp text and feedback
  // list; parameter() looks up one key inside that fmtp text, so useinbandfec gives "1".
  EXPECT_EQ(audio.codecs[0], (Codec{111, "opus", 48000, 2, "minptime=10;useinbandfec=1", {"transport-cc"}}));
  EXPECT_EQ(audio.codecs[0].parameter("useinbandfec"), "1");
  EXPECT_EQ(audio.codecs[1].fmtp, "111/111");
  EXPECT_EQ(audio.codecs[3].name, "PCMU");
  EXPECT_EQ(audio.extensions[0], (HeaderExtension{1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}));
  EXPECT_EQ(audio.extensions[3], (HeaderExtension{4, "urn:ietf:params:rtp-hdrext:sdes:mid"}));
  ASSERT_TRUE(audio.msid);
  EXPECT_EQ(audio.msid->stream, "6f0d7c1e-3b2a-4c5d-9e8f-0a1b2c3d4e5f");
  ASSERT_EQ(audio.ssrcs.size(), 1u);
  EXPECT_EQ(audio.ssrcs[0].id, 1824461339u);
  EXPECT_EQ(audio.ssrcs[0].cname, "Xy7QpL2mNc9RtW4v");
  // The msid taken from the a=ssrc line must match the section's own a=msid.
  EXPECT_EQ(audio.ssrcs[0].msid, audio.msid);

  const MediaSection& video = d->media[1];
  EXPECT_EQ(video.kind, "video");
  ASSERT_EQ(video.codecs.size(), 16u);
  // Feedback values keep the order of the a=rtcp-fb lines, and the two-word forms such as "ccm
  // fir" and "nack pli" stay as single strings.
  EXPECT_EQ(video.codecs[0].feedback,
            (std::vector<std::string>{"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"}));
  EXPECT_EQ(video.codecs[1].parameter("apt"), "96");
  EXPECT_EQ(video.codecs[8].parameter("profile-level-id"), "42001f");
  EXPECT_EQ(video.ssrc_groups, (std::vector<SsrcGroup>{{"FID", {3344110033u, 1290223344u}}}));
  EXPECT_EQ(video.ssrcs.size(), 2u);

  const MediaSection& data = d->media[2];
  EXPECT_EQ(data.kind, "application");
  EXPECT_EQ(data.protocol, "UDP/DTLS/SCTP");
  EXPECT_EQ(data.formats, (std::vector<std::string>{"webrtc-datachannel"}));
  // The data-channel section uses an SCTP protocol and carries format names rather than payload
  // types, so is_rtp is false.
  EXPECT_FALSE(data.is_rtp());
}

TEST(Sdp, WritesWhatItReads) {
  const auto first = parse(kChromiumOffer);
  ASSERT_TRUE(first);
  // The written text uses CRLF endings, and these searches pin the exact form of the m=,
  // ssrc-group and fmtp lines.
  const std::string text = write(*first);
  EXPECT_NE(text.find("\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97 98"), std::string::npos);
  EXPECT_NE(text.find("\r\na=ssrc-group:FID 3344110033 1290223344\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"),
            std::string::npos);
  const auto second = parse(text);
  ASSERT_TRUE(second);
  // Full equality of the re-parsed description is the round-trip check: writing must lose nothing
  // that parsing kept.
  EXPECT_EQ(*second, *first);
}

TEST(Sdp, KeepsSessionLevelTransportAndRejectedSections) {
  SessionDescription d;
  d.session_id = 7;
  d.session_version = 3;
  d.ice_lite = true;
  d.bundle = {"a"};
  d.ice = IceCredentials{"uf12", "pwd-pwd-pwd-pwd-pwd-pwd1"};
  d.fingerprint = Fingerprint{"sha-256", "AA:BB"};
  d.setup = "passive";
  MediaSection audio;
  audio.kind = "audio";
  audio.mid = "a";
  audio.direction = Direction::recvonly;
  audio.formats = {"111"};
  audio.codecs = {{111, "opus", 48000, 2, "minptime=10", {}}};
  audio.candidates = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};
  audio.end_of_candidates = true;
  MediaSection rejected;
  rejected.kind = "application";
  // Port 0 is what rejected() reports after the round trip; the section must still keep its mid
  // and formats.
  rejected.port = 0;
  rejected.protocol = "UDP/DTLS/SCTP";
  rejected.formats = {"webrtc-datachannel"};
  rejected.mid = "b";
  d.media = {audio, rejected};

  // ICE, fingerprint and setup are set only at session level here, yet the per-section lookups on
  // the re-parsed result must still return them.
  const auto back = parse(write(d));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->ice_lite);
  EXPECT_EQ(back->ice_of(back->media[0]), d.ice);
  EXPECT_EQ(back->setup_of(back->media[0]), "passive");
  // The whole audio section, including its candidates and end-of-candidates flag, must survive
  // unchanged.
  EXPECT_EQ(back->media[0], audio);
  EXPECT_TRUE(back->media[1].rejected());
  EXPECT_EQ(back->media[1].mid, "b");
  EXPECT_EQ(back->media[1].formats, rejected.formats);
}

TEST(Sdp, RefusesMalformedLines) {
  // head holds the version, origin, session name and timing lines, so most cases differ from a
  // well-formed start only by the line their name describes.
  const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  const std::string media = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no version", "o=- 1 1 IN IP4 127.0.0.1\r\n"},
      {"version 1", "v=1\r\n"},
      {"not type=value", head + "garbage\r\n"},
      {"short origin", "v=0\r\no=- 1 IN IP4 127.0.0.1\r\n"},
      {"port not a number", head + "m=audio nine UDP/TLS/RTP/SAVPF 111\r\n"},
      {"port too large", head + "m=audio 70000 UDP/TLS/RTP/SAVPF 111\r\n"},
      {"payload type out of range", head + "m=audio 9 UDP/TLS/RTP/SAVPF 128\r\n"},
      {"media line too short", head + "m=audio 9 UDP/TLS/RTP/SAVPF\r\n"},
      {"rtpmap without clock", head + media + "a=rtpmap:111 opus\r\n"},
      {"rtpmap type out of range", head + media + "a=rtpmap:200 opus/48000/2\r\n"},
      {"fmtp without parameters", head + media + "a=fmtp:111\r\n"},
      {"extmap id zero", head + media + "a=extmap:0 urn:x\r\n"},
      {"extmap id too large", head + media + "a=extmap:256 urn:x\r\n"},
      {"ssrc not a number", head + media + "a=ssrc:abc cname:x\r\n"},
      {"ssrc too large", head + media + "a=ssrc:4294967296 cname:x\r\n"},
      {"ssrc-group without members", head + media + "a=ssrc-group:FID\r\n"},
      {"fingerprint without value", head + media + "a=fingerprint:sha-256\r\n"},
      {"msid with three parts", head + media + "a=msid:a b c\r\n"},
      {"mid with a space", head + media + "a=mid:a b\r\n"},
      {"mid empty", head + media + "a=mid:\r\n"},
      {"BUNDLE member not a token", head + "a=group:BUNDLE 0 a\"b\r\n"},
      {"carriage return inside a line", head + media + "a=fmtp:111 minptime=10\rb=AS:1\r\n"},
      {"nul byte", head + media + "a=fmtp:111 x" + '\0' + "y\r\n"},
  };
  // Each case needs both a refusal and a non-empty error, so no rejection may happen silently.
  for (const auto& [name, text] : cases) {
    std::string error;
    EXPECT_FALSE(parse(text, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }

  // max_sections counts m= sections: with a limit of two, two sections pass and a third is
  // refused; the error pointer may be null.
  ParseLimits limits;
  limits.max_sections = 2;
  EXPECT_TRUE(parse(head + media + media, nullptr, limits));
  EXPECT_FALSE(parse(head + media + media + media, nullptr, limits));
}

}  // namespace
}  // namespace kavro::sfu::sdp
