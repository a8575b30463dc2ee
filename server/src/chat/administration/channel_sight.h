#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Who sees which channel of a server, taken before a change of roles or overrides: afterwards it
// tells each member what came into view ("channel:created") and what went out of it
// ("channel:deleted"), so sidebars follow at once.
class ChannelSight {
 public:
  ChannelSight(store::Reader& reader, std::int64_t server_id);

  std::vector<Push> changes(store::Reader& reader) const;

 private:
  std::int64_t server_id_;
  std::map<std::int64_t, std::vector<std::int64_t>> viewers_;
};

}  // namespace kavro::chat
