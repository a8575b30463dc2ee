#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/e2ee/e2ee_outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Devices of encrypted conversations: each (user, device id) with the identity key it
// registered. A device never gets another key in place: one that comes back with a new key (it
// lost its storage) is a new device, and the conversations bound to the old one are revoked.
class E2eeDevices {
 public:
  static constexpr std::size_t kMaxDevicesPerUser = 32;

  explicit E2eeDevices(store::Database& db, base::Clock clock = base::system_clock_ms);

  // {identity_key (32 bytes), platform, device_name}: the caller's socket device.
  E2eeOutcome register_device(const E2eeCaller& caller, const nlohmann::json& payload);

 private:
  store::Database& db_;
  base::Clock clock_;
};

// Revokes every live conversation bound to (user, device), inside `tx`; the pushes that tell both
// sides (and the invitee of a pending invite from that device).
std::vector<DevicePush> revoke_device_conversations(store::Transaction& tx, std::int64_t user,
                                                    const std::string& device);

}  // namespace kavro::chat
