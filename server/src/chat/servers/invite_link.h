#pragma once

#include "net/router.h"

namespace kavro::chat {

// GET /invite/<code>, the invite link people share: sends the browser to the web client with
// the code in its address ("/?invite=<code>"), where it waits through sign-in and is asked about
// before anything is joined. A malformed code goes to the client without one.
void add_invite_link_route(net::Router& router);

}  // namespace kavro::chat
