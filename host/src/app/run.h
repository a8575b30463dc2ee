#pragma once

#include "app/embedded_assets.h"

namespace kavro {

// The whole start-up of the host, serving `assets`; returns the exit code when the event loop
// ends (Quit from the tray), 0 at once for a start that hands over to a running program.
// Fatal start-up errors write one line to the standard error stream and exit with code 101.
int run(int argc, char** argv, AssetTable assets);

}  // namespace kavro
