#include "sfu/media_policy.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"

namespace kavro::sfu::media_policy {
namespace {

using base::iequals;

bool is_primary(std::string_view kind, const sdp::Codec& c) {
  if (kind == "audio") return iequals(c.name, "opus") && c.clock_rate == 48000 && c.channels == 2;
  if (kind != "video" || c.clock_rate != 90000) return false;
  if (iequals(c.name, "VP8")) return true;
  return iequals(c.name, "H264") && c.parameter("packetization-mode") == "1";
}

std::vector<std::string> accepted_feedback(std::string_view kind, const std::vector<std::string>& offered) {
  std::vector<std::string> out;
  if (kind != "video") return out;
  for (const auto& f : offered) {
    if (f == "nack" || f == "nack pli" || f == "ccm fir") out.push_back(f);
  }
  return out;
}

}  // namespace

bool is_rtx(const sdp::Codec& c) { return iequals(c.name, "rtx"); }

std::optional<std::uint8_t> repaired_type(const sdp::Codec& rtx) {
  const auto apt = rtx.parameter("apt");
  if (!apt) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(apt->data(), apt->data() + apt->size(), value);
  if (ec != std::errc() || end != apt->data() + apt->size() || value > 127) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool same_format(const sdp::Codec& a, const sdp::Codec& b) {
  if (!iequals(a.name, b.name) || a.clock_rate != b.clock_rate || a.channels != b.channels) return false;
  if (iequals(a.name, "H264")) {
    const auto profile = [](const sdp::Codec& c) {
      return base::ascii_lower(c.parameter("profile-level-id").value_or("")).substr(0, 4);
    };
    return a.parameter("packetization-mode") == b.parameter("packetization-mode") && profile(a) == profile(b);
  }
  return true;
}

std::vector<sdp::Codec> accept_codecs(std::string_view kind, const std::vector<sdp::Codec>& offered) {
  std::vector<sdp::Codec> out;
  for (const auto& c : offered) {
    if (!is_primary(kind, c)) continue;
    // One payload type per format: the first one offered is the one in use.
    if (std::any_of(out.begin(), out.end(), [&](const sdp::Codec& o) { return same_format(o, c); })) continue;
    sdp::Codec accepted = c;
    accepted.feedback = accepted_feedback(kind, c.feedback);
    out.push_back(std::move(accepted));
    if (kind == "audio") break;  // Opus alone
  }
  // Each accepted format keeps its retransmission format, right after the primaries.
  const std::size_t primaries = out.size();
  for (const auto& c : offered) {
    if (!is_rtx(c) || c.clock_rate != 90000) continue;
    const auto apt = repaired_type(c);
    const bool repairs_ours = apt && std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(primaries),
                                                 [&](const sdp::Codec& o) { return o.payload_type == *apt; });
    const bool duplicate = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(primaries), out.end(),
                                       [&](const sdp::Codec& o) { return repaired_type(o) == apt; });
    if (repairs_ours && !duplicate) {
      sdp::Codec rtx = c;
      rtx.feedback.clear();
      out.push_back(std::move(rtx));
    }
  }
  return out;
}

const std::vector<std::string_view>& offered_extension_uris(std::string_view kind) {
  static const std::vector<std::string_view> audio = {
      "urn:ietf:params:rtp-hdrext:ssrc-audio-level",
      kMidUri,
  };
  static const std::vector<std::string_view> video = {
      "urn:ietf:params:rtp-hdrext:toffset",
      "urn:3gpp:video-orientation",
      "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
      "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type",
      "http://www.webrtc.org/experiments/rtp-hdrext/video-timing",
      "http://www.webrtc.org/experiments/rtp-hdrext/color-space",
      kMidUri,
  };
  return kind == "audio" ? audio : video;
}

std::vector<sdp::HeaderExtension> accept_extensions(std::string_view kind,
                                                    const std::vector<sdp::HeaderExtension>& offered) {
  std::vector<sdp::HeaderExtension> out;
  const auto& uris = offered_extension_uris(kind);
  for (const auto& e : offered) {
    // Ids above 14 need the two-byte form, which we never write.
    if (e.id > 14 || std::find(uris.begin(), uris.end(), e.uri) == uris.end()) continue;
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.uri == e.uri; })) out.push_back(e);
  }
  return out;
}

}  // namespace kavro::sfu::media_policy
