#include "sfu/sdp/session_description.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/ascii.h"

namespace kavro::sfu::sdp {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(separator, start);
    const std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

template <typename T>
std::optional<T> number(std::string_view text, T max = std::numeric_limits<T>::max()) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// "name:value" → {name, value}; a flag attribute has an empty value.
std::pair<std::string_view, std::string_view> split_attribute(std::string_view a) {
  const std::size_t colon = a.find(':');
  if (colon == std::string_view::npos) return {a, {}};
  return {a.substr(0, colon), a.substr(colon + 1)};
}

// token-char of RFC 8866: what a mid (RFC 5888 identification-tag) may hold.
bool is_token(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`{|}~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return base::is_ascii_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

bool has_control_character(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

std::optional<Direction> direction_of(std::string_view name) {
  if (name == "sendrecv") return Direction::sendrecv;
  if (name == "sendonly") return Direction::sendonly;
  if (name == "recvonly") return Direction::recvonly;
  if (name == "inactive") return Direction::inactive;
  return std::nullopt;
}

std::optional<Fingerprint> parse_fingerprint(std::string_view value) {
  const auto parts = split(value, ' ');
  if (parts.size() != 2) return std::nullopt;
  return Fingerprint{base::ascii_lower(parts[0]), base::ascii_upper(parts[1])};
}

std::optional<Msid> parse_msid(std::string_view value) {
  const auto parts = split(value, ' ');
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  return Msid{std::string(parts[0]), parts.size() == 2 ? std::string(parts[1]) : std::string()};
}

class Parser {
 public:
  Parser(std::string* error, const ParseLimits& limits) : error_(error), limits_(limits) {}

  std::optional<SessionDescription> run(std::string_view text) {
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      if (++lines > limits_.max_lines) return fail("too many lines");
      if (line.size() < 2 || line[1] != '=') return fail("malformed line");
      // Values go back out in our own descriptions, some to other browsers: nothing may hide in them.
      if (has_control_character(line)) return fail("control character in a line");
      if (!line_(line[0], line.substr(2))) return std::nullopt;
    }
    if (!saw_version_) return fail("no version line");
    if (current_) finish_section(*current_);
    return std::move(out_);
  }

 private:
  std::nullopt_t fail(std::string reason) {
    if (error_) *error_ = std::move(reason);
    return std::nullopt;
  }
  bool reject(std::string reason) {
    fail(std::move(reason));
    return false;
  }

  bool line_(char type, std::string_view value) {
    if (!saw_version_) {
      if (type != 'v' || value != "0") return reject("the first line must be v=0");
      saw_version_ = true;
      return true;
    }
    switch (type) {
      case 'o':
        return origin(value);
      case 'm':
        return media(value);
      case 'c':
        if (current_) current_->connection = std::string(value);
        return true;
      case 'a':
        return current_ ? media_attribute(value) : session_attribute(value);
      default:
        return true;  // s=, t=, b= and the rest carry nothing we use
    }
  }

  bool origin(std::string_view value) {
    const auto parts = split(value, ' ');
    if (parts.size() != 6) return reject("malformed origin");
    const auto id = number<std::uint64_t>(parts[1]);
    const auto version = number<std::uint64_t>(parts[2]);
    if (!id || !version) return reject("malformed origin");
    out_.session_id = *id;
    out_.session_version = *version;
    out_.origin_address = std::string(parts[5]);
    return true;
  }

  bool media(std::string_view value) {
    if (out_.media.size() >= limits_.max_sections) return reject("too many media sections");
    if (current_) finish_section(*current_);
    const auto parts = split(value, ' ');
    if (parts.size() < 4) return reject("malformed media line");
    MediaSection m;
    m.kind = std::string(parts[0]);
    const auto port = number<std::uint16_t>(parts[1].substr(0, parts[1].find('/')));
    if (!port) return reject("malformed media port");
    m.port = *port;
    m.protocol = std::string(parts[2]);
    for (std::size_t i = 3; i < parts.size(); ++i) m.formats.emplace_back(parts[i]);
    if (m.is_rtp()) {
      for (const auto& f : m.formats) {
        if (!number<std::uint8_t>(f, 127)) return reject("malformed payload type");
      }
    }
    out_.media.push_back(std::move(m));
    current_ = &out_.media.back();
    return true;
  }

  bool session_attribute(std::string_view a) {
    const auto [name, value] = split_attribute(a);
    if (name == "ice-lite") {
      out_.ice_lite = true;
    } else if (name == "extmap-allow-mixed") {
      out_.extmap_allow_mixed = true;
    } else if (name == "group") {
      const auto parts = split(value, ' ');
      if (!parts.empty() && parts[0] == "BUNDLE" && out_.bundle.empty()) {
        for (std::size_t i = 1; i < parts.size(); ++i) {
          if (!is_token(parts[i])) return reject("malformed BUNDLE group");
          out_.bundle.emplace_back(parts[i]);
        }
      }
    } else if (name == "ice-ufrag") {
      ice(out_.ice).ufrag = std::string(value);
    } else if (name == "ice-pwd") {
      ice(out_.ice).pwd = std::string(value);
    } else if (name == "fingerprint") {
      out_.fingerprint = parse_fingerprint(value);
      if (!out_.fingerprint) return reject("malformed fingerprint");
    } else if (name == "setup") {
      out_.setup = std::string(value);
    }
    return true;
  }

  static IceCredentials& ice(std::optional<IceCredentials>& slot) {
    if (!slot) slot.emplace();
    return *slot;
  }

  bool media_attribute(std::string_view a) {
    MediaSection& m = *current_;
    const auto [name, value] = split_attribute(a);
    if (const auto d = direction_of(name)) {
      m.direction = *d;
    } else if (name == "mid") {
      if (!is_token(value)) return reject("malformed mid");
      m.mid = std::string(value);
    } else if (name == "rtcp-mux") {
      m.rtcp_mux = true;
    } else if (name == "rtcp-rsize") {
      m.rtcp_rsize = true;
    } else if (name == "ice-ufrag") {
      ice(m.ice).ufrag = std::string(value);
    } else if (name == "ice-pwd") {
      ice(m.ice).pwd = std::string(value);
    } else if (name == "fingerprint") {
      m.fingerprint = parse_fingerprint(value);
      if (!m.fingerprint) return reject("malformed fingerprint");
    } else if (name == "setup") {
      m.setup = std::string(value);
    } else if (name == "rtpmap") {
      return rtpmap(m, value);
    } else if (name == "fmtp") {
      const std::size_t space = value.find(' ');
      if (space == std::string_view::npos) return reject("malformed fmtp");
      const auto pt = number<std::uint8_t>(value.substr(0, space), 127);
      if (!pt) return reject("malformed fmtp");
      fmtp_[pt.value()] = std::string(value.substr(space + 1));
    } else if (name == "rtcp-fb") {
      const std::size_t space = value.find(' ');
      if (space == std::string_view::npos) return reject("malformed rtcp-fb");
      feedback_.emplace_back(std::string(value.substr(0, space)), std::string(value.substr(space + 1)));
    } else if (name == "extmap") {
      return extmap(m, value);
    } else if (name == "msid") {
      m.msid = parse_msid(value);
      if (!m.msid) return reject("malformed msid");
    } else if (name == "ssrc") {
      return ssrc(m, value);
    } else if (name == "ssrc-group") {
      const auto parts = split(value, ' ');
      if (parts.size() < 2) return reject("malformed ssrc-group");
      SsrcGroup group{std::string(parts[0]), {}};
      for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto id = number<std::uint32_t>(parts[i]);
        if (!id) return reject("malformed ssrc-group");
        group.ssrcs.push_back(*id);
      }
      m.ssrc_groups.push_back(std::move(group));
    } else if (name == "candidate") {
      m.candidates.emplace_back(value);
    } else if (name == "end-of-candidates") {
      m.end_of_candidates = true;
    }
    return true;
  }

  bool rtpmap(MediaSection& m, std::string_view value) {
    const auto parts = split(value, ' ');
    if (parts.size() != 2) return reject("malformed rtpmap");
    const auto pt = number<std::uint8_t>(parts[0], 127);
    const auto encoding = split(parts[1], '/');
    if (!pt || encoding.size() < 2 || encoding.size() > 3) return reject("malformed rtpmap");
    const auto clock = number<std::uint32_t>(encoding[1]);
    const auto channels = encoding.size() == 3 ? number<std::uint8_t>(encoding[2]) : std::optional<std::uint8_t>(0);
    if (!clock || !channels) return reject("malformed rtpmap");
    if (m.codec(*pt)) return true;  // the first rtpmap of a type holds
    m.codecs.push_back({*pt, std::string(encoding[0]), *clock, *channels, {}, {}});
    return true;
  }

  bool extmap(MediaSection& m, std::string_view value) {
    const auto parts = split(value, ' ');
    if (parts.size() < 2) return reject("malformed extmap");
    const auto id = number<std::uint8_t>(parts[0].substr(0, parts[0].find('/')), 255);
    if (!id || *id == 0) return reject("malformed extmap");
    m.extensions.push_back({*id, std::string(parts[1])});
    return true;
  }

  bool ssrc(MediaSection& m, std::string_view value) {
    const std::size_t space = value.find(' ');
    const auto id = number<std::uint32_t>(value.substr(0, space));
    if (!id) return reject("malformed ssrc");
    auto it = std::find_if(m.ssrcs.begin(), m.ssrcs.end(), [&](const Ssrc& s) { return s.id == *id; });
    if (it == m.ssrcs.end()) {
      m.ssrcs.push_back({*id, {}, {}});
      it = std::prev(m.ssrcs.end());
    }
    if (space == std::string_view::npos) return true;
    const auto [attribute, attribute_value] = split_attribute(value.substr(space + 1));
    if (attribute == "cname") {
      it->cname = std::string(attribute_value);
    } else if (attribute == "msid") {
      it->msid = parse_msid(attribute_value);
      if (!it->msid) return reject("malformed ssrc msid");
    }
    return true;
  }

  // Applies fmtp and rtcp-fb to the codecs and orders them as the m= line does.
  void finish_section(MediaSection& m) {
    for (auto& c : m.codecs) {
      if (fmtp_[c.payload_type]) c.fmtp = *fmtp_[c.payload_type];
      for (const auto& [pt, feedback] : feedback_) {
        if (pt == "*" || number<std::uint8_t>(pt) == c.payload_type) c.feedback.push_back(feedback);
      }
    }
    if (m.is_rtp()) {
      std::vector<Codec> ordered;
      for (const auto& f : m.formats) {
        const auto pt = number<std::uint8_t>(f);
        const bool listed =
            std::any_of(ordered.begin(), ordered.end(), [&](const Codec& o) { return o.payload_type == *pt; });
        if (const Codec* c = m.codec(*pt); c && !listed) ordered.push_back(*c);
      }
      m.codecs = std::move(ordered);
      // A type without an rtpmap is one we cannot use: the section's formats are its codecs.
      if (!m.codecs.empty()) {
        m.formats.clear();
        for (const auto& c : m.codecs) m.formats.push_back(std::to_string(c.payload_type));
      }
    }
    if (m.rejected()) {
      // Nothing but its place and mid matters about a rejected section.
      MediaSection kept;
      kept.kind = std::move(m.kind);
      kept.port = 0;
      kept.protocol = std::move(m.protocol);
      kept.formats = std::move(m.formats);
      kept.connection = std::move(m.connection);
      kept.mid = std::move(m.mid);
      m = std::move(kept);
    }
    for (auto& f : fmtp_) f.reset();
    feedback_.clear();
  }

  std::string* error_;
  ParseLimits limits_;
  SessionDescription out_;
  MediaSection* current_ = nullptr;
  bool saw_version_ = false;
  std::optional<std::string> fmtp_[128];
  std::vector<std::pair<std::string, std::string>> feedback_;
};

}  // namespace

std::string_view to_string(Direction d) {
  switch (d) {
    case Direction::sendrecv:
      return "sendrecv";
    case Direction::sendonly:
      return "sendonly";
    case Direction::recvonly:
      return "recvonly";
    case Direction::inactive:
      return "inactive";
  }
  return "inactive";
}

Direction make_direction(bool send, bool receive) {
  if (send) return receive ? Direction::sendrecv : Direction::sendonly;
  return receive ? Direction::recvonly : Direction::inactive;
}

std::optional<std::string> Codec::parameter(std::string_view key) const {
  for (auto part : split(fmtp, ';')) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == key) return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

const Codec* MediaSection::codec(std::uint8_t payload_type) const {
  for (const auto& c : codecs) {
    if (c.payload_type == payload_type) return &c;
  }
  return nullptr;
}

std::optional<SessionDescription> parse(std::string_view text, std::string* error, const ParseLimits& limits) {
  return Parser(error, limits).run(text);
}

namespace {

void line(std::string& out, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  out.append(a).append(b).append(c).append("\r\n");
}

void write_transport(std::string& out, const std::optional<IceCredentials>& ice,
                     const std::optional<Fingerprint>& fingerprint, const std::string& setup) {
  if (ice) {
    line(out, "a=ice-ufrag:", ice->ufrag);
    line(out, "a=ice-pwd:", ice->pwd);
  }
  if (fingerprint) line(out, "a=fingerprint:", fingerprint->algorithm, " " + fingerprint->value);
  if (!setup.empty()) line(out, "a=setup:", setup);
}

std::string msid_text(const Msid& m) { return m.track.empty() ? m.stream : m.stream + " " + m.track; }

void write_media(std::string& out, const MediaSection& m) {
  std::string formats;
  if (m.is_rtp() && !m.codecs.empty()) {
    for (const auto& c : m.codecs) formats += " " + std::to_string(c.payload_type);
  } else {
    for (const auto& f : m.formats) formats += " " + f;
  }
  line(out, "m=" + m.kind + " " + std::to_string(m.port) + " " + m.protocol, formats);
  line(out, "c=", m.connection);
  if (m.rejected()) {
    if (!m.mid.empty()) line(out, "a=mid:", m.mid);
    return;
  }
  write_transport(out, m.ice, m.fingerprint, m.setup);
  if (!m.mid.empty()) line(out, "a=mid:", m.mid);
  for (const auto& e : m.extensions) line(out, "a=extmap:" + std::to_string(e.id) + " ", e.uri);
  line(out, "a=", to_string(m.direction));
  if (m.msid) line(out, "a=msid:", msid_text(*m.msid));
  if (m.rtcp_mux) line(out, "a=rtcp-mux");
  if (m.rtcp_rsize) line(out, "a=rtcp-rsize");
  for (const auto& c : m.codecs) {
    const std::string pt = std::to_string(c.payload_type);
    std::string encoding = c.name + "/" + std::to_string(c.clock_rate);
    if (c.channels) encoding += "/" + std::to_string(c.channels);
    line(out, "a=rtpmap:" + pt + " ", encoding);
    for (const auto& f : c.feedback) line(out, "a=rtcp-fb:" + pt + " ", f);
    if (!c.fmtp.empty()) line(out, "a=fmtp:" + pt + " ", c.fmtp);
  }
  for (const auto& g : m.ssrc_groups) {
    std::string ids;
    for (auto id : g.ssrcs) ids += " " + std::to_string(id);
    line(out, "a=ssrc-group:", g.semantics, ids);
  }
  for (const auto& s : m.ssrcs) {
    const std::string prefix = "a=ssrc:" + std::to_string(s.id) + " ";
    if (!s.cname.empty()) line(out, prefix + "cname:", s.cname);
    if (s.msid) line(out, prefix + "msid:", msid_text(*s.msid));
    if (s.cname.empty() && !s.msid) line(out, "a=ssrc:", std::to_string(s.id));  // declared with other attributes
  }
  for (const auto& c : m.candidates) line(out, "a=candidate:", c);
  if (m.end_of_candidates) line(out, "a=end-of-candidates");
}

}  // namespace

std::string write(const SessionDescription& d) {
  std::string out;
  line(out, "v=0");
  line(out, "o=- " + std::to_string(d.session_id) + " " + std::to_string(d.session_version) + " IN IP4 ",
       d.origin_address);
  line(out, "s=-");
  line(out, "t=0 0");
  if (d.ice_lite) line(out, "a=ice-lite");
  if (!d.bundle.empty()) {
    std::string mids;
    for (const auto& mid : d.bundle) mids += " " + mid;
    line(out, "a=group:BUNDLE", mids);
  }
  if (d.extmap_allow_mixed) line(out, "a=extmap-allow-mixed");
  write_transport(out, d.ice, d.fingerprint, d.setup);
  for (const auto& m : d.media) write_media(out, m);
  return out;
}

}  // namespace kavro::sfu::sdp
