// libFuzzer entry for the forwarding unit's decoders; the first byte picks the codec. Every input
// must decode without harm and round-trip where it decodes (the same properties the unit tests use).
#include <cstdint>
#include <cstdlib>

#include "codec_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const kavro::sfu::ByteView input(data + 1, size - 1);
  bool ok = true;
  switch (data[0] % 4) {
    case 0:
      ok = kavro::sfu::testing::stun_keeps_its_word(input);
      break;
    case 1:
      ok = kavro::sfu::testing::rtp_rewrites_faithfully(input);
      break;
    case 2:
      ok = kavro::sfu::testing::rtcp_round_trips(input);
      break;
    default:
      ok = kavro::sfu::testing::sdp_round_trips(
          std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  }
  if (!ok) std::abort();
  return 0;
}
