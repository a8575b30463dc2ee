#include "app/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace kavro::app {
namespace {

// The database's connections with their log and index files, files being read or written, the
// loops' own descriptors, the listeners and the outbound client, with room to spare.
constexpr std::size_t kReserved = 256;
constexpr std::size_t kAtLeast = 64;

}  // namespace

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<int>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connections_for(std::size_t descriptors) {
  return std::max(kAtLeast, descriptors > kReserved ? descriptors - kReserved : 0);
}

}  // namespace kavro::app
