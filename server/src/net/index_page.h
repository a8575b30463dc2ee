#pragma once

#include <string>
#include <string_view>

namespace kavro::net {

struct ServiceUrls {
  std::string chat;
  std::string voice;
  std::string account;
  // Where users reach the chat service: the base of the links it hands out.
  std::string public_chat;
};

// <meta name="kavro-services" content="{&quot;chat&quot;:...}">: the listeners'
// actual base URLs, which the served web client prefers over its build-time defaults, and
// ("public") the address its links name.
std::string services_meta_tag(const ServiceUrls& urls);

// The security policy of the web client this service serves: what the desktop host puts into
// its page, with the listeners' origins, and no framing by any other page.
std::string content_security_policy(const ServiceUrls& urls);

// Inserts markup at the end of the head, after the charset declaration (at the very start when
// there is no </head>).
std::string insert_into_head(std::string_view html, std::string_view markup);

}  // namespace kavro::net
