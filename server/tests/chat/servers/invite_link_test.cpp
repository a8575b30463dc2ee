#include <gtest/gtest.h>

#include "chat/servers/invite_link.h"

namespace kavro::chat {
namespace {

net::HttpRequest get(std::string target) { return {"GET", std::move(target), {}, {}, "127.0.0.1"}; }

TEST(InviteLink, SendsTheBrowserToTheClientWithTheCodeInItsAddress) {
  net::Router router;
  add_invite_link_route(router);
  const struct {
    std::string target;
    std::string location;
  } cases[] = {
      {"/invite/GAMERS42", "/?invite=GAMERS42"},
      {"/invite/abc?utm=x", "/?invite=abc"},
      // Nothing but a code reaches the address: no second parameter, no header of its own.
      {"/invite/AbC123%26x=1", "/"},
      {"/invite/AbC%0d%0aSet-Cookie:x", "/"},
      {"/invite/ab", "/"},
      {"/invite/" + std::string(21, 'a'), "/"},
  };
  for (const auto& c : cases) {
    const auto response = router.dispatch(get(c.target));
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, 302) << c.target;
    EXPECT_EQ(response->header("Location"), c.location) << c.target;
  }
  EXPECT_EQ(router.dispatch({"POST", "/invite/GAMERS42", {}, {}, "127.0.0.1"})->status, 405);
  EXPECT_FALSE(router.dispatch(get("/invites")));
}

}  // namespace
}  // namespace kavro::chat
