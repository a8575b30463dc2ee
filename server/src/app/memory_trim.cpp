#include "app/memory_trim.h"

#include <malloc.h>

namespace kavro::app {

MemoryTrim::MemoryTrim(net::EventLoop& loop, std::chrono::milliseconds interval) : loop_(loop), interval_(interval) {
  schedule();
}

void MemoryTrim::schedule() {
  timer_ = loop_.start_timer(interval_, [this] {
    loop_.workers().submit([] { ::malloc_trim(0); });
    schedule();
  });
}

}  // namespace kavro::app
