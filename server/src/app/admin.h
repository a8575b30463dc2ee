#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "app/server_config.h"

namespace kavro::app {

// `kavro-server admin ...`: operator commands on the data directory of a server, running or not.
//   user add USERNAME [DISPLAY_NAME]  a new account; prints its random password
//   token USERNAME                    a new chat session; prints its bearer token
//   ban USERNAME [REASON]             suspends the account; a running server acts within a second
//   unban USERNAME
//   reports [--open]                  every report (or the open ones), oldest first
//   report close ID                   marks a report as dealt with
// --data-dir DIR and --config FILE may come anywhere. Returns the exit code.
int run_admin(std::span<const std::string_view> args, const Environment& env, std::ostream& out, std::ostream& err);

}  // namespace kavro::app
