#pragma once

#include <string>

namespace kavro::realtime {

// 120 random bits as 20 URL-safe characters: session ids must not be guessable, since an
// Engine.IO sid alone lets a polling request speak for its connection.
std::string random_id();

}  // namespace kavro::realtime
