#pragma once

#include <string_view>

#include "sfu/byte_io.h"

namespace kavro::sfu::testing {

// Properties every decoder must keep for any input: no crash (the sanitizers watch), and what
// parses writes back to the same thing. Each returns false when a property is broken.
bool stun_keeps_its_word(ByteView data);
bool rtp_rewrites_faithfully(ByteView data);
bool rtcp_round_trips(ByteView data);
bool sdp_round_trips(std::string_view text);

}  // namespace kavro::sfu::testing
