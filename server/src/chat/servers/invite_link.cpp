#include "chat/servers/invite_link.h"

#include <string>

#include "chat/servers/invites.h"

namespace kavro::chat {

void add_invite_link_route(net::Router& router) {
  router.add(
      "GET", "/invite/:code",
      [](net::RestRequest& request) {
        const auto code = request.param("code");
        net::HttpResponse response;
        response.status = 302;
        // The code is letters and digits only, so it goes into the header as it is.
        response.set_header("Location", invite_code_form(code) ? "/?invite=" + std::string(code) : "/");
        response.set_header("Cache-Control", "no-store");
        response.set_header("Referrer-Policy", "no-referrer");
        return response;
      },
      net::Access::anonymous);
}

}  // namespace kavro::chat
