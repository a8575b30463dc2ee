#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "net/web_address.h"

namespace kavro::net {
namespace {

TEST(WebAddress, TakesAnAddressApart) {
  struct Case {
    std::string_view text;
    bool https;
    std::string_view origin, host, port, path;
    bool user_info, query, fragment;
  } const cases[] = {
      {"https://chat.example", true, "https://chat.example", "chat.example", "", "", false, false, false},
      {"http://chat.example/", false, "http://chat.example", "chat.example", "", "/", false, false, false},
      {"HTTPS://Bots.Example:8443/in?x=1", true, "HTTPS://Bots.Example:8443", "Bots.Example", "8443", "/in", false,
       true, false},
      {"https://[2606:4700::1111]:443/a/b#top", true, "https://[2606:4700::1111]:443", "2606:4700::1111", "443", "/a/b",
       false, false, true},
      {"https://user:pw@host.example/x", true, "https://user:pw@host.example", "host.example", "", "/x", true, false,
       false},
      {"https://a@b@host.example", true, "https://a@b@host.example", "host.example", "", "", true, false, false},
      {"http://host.example:/x", false, "http://host.example:", "host.example", "", "/x", false, false, false},
      {"https://host.example?q", true, "https://host.example", "host.example", "", "", false, true, false},
      {"https://media.example/it's.gif", true, "https://media.example", "media.example", "", "/it's.gif", false, false,
       false},
  };
  for (const auto& c : cases) {
    const auto address = parse_web_address(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->https, c.https) << c.text;
    EXPECT_EQ(address->origin, c.origin) << c.text;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->path, c.path) << c.text;
    EXPECT_EQ(address->has_user_info, c.user_info) << c.text;
    EXPECT_EQ(address->has_query, c.query) << c.text;
    EXPECT_EQ(address->has_fragment, c.fragment) << c.text;
  }
}

TEST(WebAddress, RefusesWhatNoAddressIs) {
  const std::string_view refused[] = {
      "",
      "chat.example",
      "ftp://files.example/a",
      "javascript:alert(1)",
      "https:chat.example",
      "https://",
      "https:///path",
      "https://user@/path",
      "https://:443/",
      "https://[::1/",
      "https://[::1]x/",
      "https://host.example:80a/",
      "https://host.example:123456/",
      "https://host.example/a b",
      "https://host.example/a\tb",
      "https://host.example/\x7f",
      "https://host.example/\"",
      "https://host.example/<script>",
      "https://host.example/a\\b",
      "https://host.example/{x}",
      "https://host.example/a|b",
      "https://host.example/^",
      "https://host.example/`",
      "https://h\xc3\xa9.example/",  // no raw UTF-8: browsers send it percent-encoded
      "https://host.example/\xc2\x85",
  };
  for (const auto text : refused) EXPECT_FALSE(parse_web_address(text)) << text;
}

TEST(WebAddress, HoldsItsLength) {
  const std::string base = "https://host.example/";
  const std::string longest = base + std::string(kMaxWebAddressBytes - base.size(), 'a');
  EXPECT_TRUE(parse_web_address(longest));
  EXPECT_FALSE(parse_web_address(longest + "a"));
  EXPECT_TRUE(parse_web_address("https://host.example/abc", 24));
  EXPECT_FALSE(parse_web_address("https://host.example/abcd", 24));
}

}  // namespace
}  // namespace kavro::net
