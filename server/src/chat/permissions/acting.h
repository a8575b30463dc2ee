#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "chat/permissions/rights.h"
#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// A request about one server, as the caller acts in it.
struct Acting {
  std::int64_t server_id = 0;
  ServerGrants grants;  // read for the caller alone, with no channel's overrides
  Rights actor;
};

// The server the request names by `serverId`, when the caller is a member of it holding `wanted`
// there (0: membership is enough), else `refusal`. A server the caller is not in reads as missing.
Checked<Acting> acting_in_server(store::Reader& reader, std::int64_t caller, const nlohmann::json& payload, Mask wanted,
                                 const char* refusal);

}  // namespace kavro::chat
