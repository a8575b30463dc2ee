#pragma once

#include <string>
#include <string_view>

namespace kavro {

// Base URLs of the services the embedded client talks to (build settings).
struct ServiceHosts {
  std::string chat;
  std::string voice;
  std::string account;
};

// The origin of an http or https base URL ("https://chat.example.com"); throws
// std::invalid_argument for anything else, so a bad build setting cannot widen the policy.
std::string service_origin(std::string_view url);

// The content security policy of the served pages, one directive a line.
std::string build_content_security_policy(const ServiceHosts& services);

// The elements every served HTML page begins its head with: the policy (the scheme handler
// cannot send headers) and the service addresses the client reads at start.
std::string page_head_elements(std::string_view policy, const ServiceHosts& services);

// The page with `elements` inserted right after its opening head tag (before any script), or
// at the very start when it has none.
std::string insert_into_head(std::string_view html, std::string_view elements);

}  // namespace kavro
