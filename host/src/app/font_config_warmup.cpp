#include "app/font_config_warmup.h"

#include <fontconfig/fontconfig.h>

namespace kavro {

// fontconfig loads its default configuration once per process, safely from any thread: a second
// caller meanwhile finds it loaded, or loads its own and keeps the first.
std::jthread warm_font_config() {
  return std::jthread([] { FcInit(); });
}

}  // namespace kavro
