#include "sfu/media_section.h"

#include "sfu/media_policy.h"

namespace kavro::sfu {

std::uint8_t MediaSection::extension_id(std::string_view uri) const {
  for (const auto& e : extensions) {
    if (e.uri == uri) return e.id;
  }
  return 0;
}

const sdp::Codec* MediaSection::codec(std::uint8_t payload_type) const {
  for (const auto& c : codecs) {
    if (c.payload_type == payload_type) return &c;
  }
  return nullptr;
}

ForwardingMap build_forwarding_map(const MediaSection& source, const MediaSection& receiver) {
  ForwardingMap map;
  const auto find_same = [&](const sdp::Codec& wanted) -> const sdp::Codec* {
    for (const auto& c : receiver.codecs) {
      if (!media_policy::is_rtx(c) && media_policy::same_format(c, wanted)) return &c;
    }
    return nullptr;
  };
  for (const auto& c : source.codecs) {
    if (!media_policy::is_rtx(c)) {
      if (const auto* r = find_same(c)) map.payload_types[c.payload_type] = r->payload_type;
      continue;
    }
    const auto apt = media_policy::repaired_type(c);
    const sdp::Codec* repaired = nullptr;
    for (const auto& s : source.codecs) {
      if (apt && s.payload_type == *apt && !media_policy::is_rtx(s)) repaired = &s;
    }
    const sdp::Codec* target = repaired ? find_same(*repaired) : nullptr;
    if (!target) continue;
    for (const auto& r : receiver.codecs) {
      if (media_policy::is_rtx(r) && media_policy::repaired_type(r) == target->payload_type) {
        map.payload_types[c.payload_type] = r.payload_type;
      }
    }
  }
  for (const auto& e : source.extensions) {
    if (e.uri == media_policy::kMidUri) continue;
    map.extension_ids[e.id] = receiver.extension_id(e.uri);
  }
  map.mid_id = receiver.extension_id(media_policy::kMidUri);
  return map;
}

}  // namespace kavro::sfu
