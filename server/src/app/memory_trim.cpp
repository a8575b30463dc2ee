#include "app/memory_trim.h"

#include <malloc.h>

namespace kavro::app {

namespace {

// The allocator would otherwise give memory back on its own whenever a free leaves a large
// enough top, in every thread's arena: with threads that allocate what others free (the store's,
// the loop's), that happens on the way of ordinary requests, and each time costs a flush of
// every core's page tables. Memory goes back here instead, every `interval`.
constexpr int kTrimThresholdBytes = 512 * 1024 * 1024;

}  // namespace

MemoryTrim::MemoryTrim(net::EventLoop& loop, std::chrono::milliseconds interval) : loop_(loop), interval_(interval) {
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  schedule();
}

void MemoryTrim::schedule() {
  timer_ = loop_.start_timer(interval_, [this] {
    loop_.workers().submit([] { ::malloc_trim(0); });
    schedule();
  });
}

}  // namespace kavro::app
