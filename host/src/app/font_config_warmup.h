#pragma once

#include <thread>

namespace kavro {

// Loads the system's font configuration on a thread of its own while the start goes on. The
// engine reads it on the main thread when its profile is made, after waiting for its helper
// processes to start; done here beside Qt's own start, that read is already done by then.
// The thread ends by itself once the configuration is loaded; joining it waits for no more.
std::jthread warm_font_config();

}  // namespace kavro
