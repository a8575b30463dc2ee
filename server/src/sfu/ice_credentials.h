#pragma once

#include <string>

namespace kavro::sfu {

// ice-ufrag and ice-pwd of one side of an ICE session (RFC 8839 section 5.4).
struct IceCredentials {
  std::string ufrag;
  std::string pwd;

  // Fresh random credentials: 8 characters of ufrag, 24 of password (at least 4 and 22 are required).
  static IceCredentials generate();
  bool operator==(const IceCredentials&) const = default;
};

}  // namespace kavro::sfu
