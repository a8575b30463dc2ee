#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/outcome.h"

namespace kavro::chat {

// Who makes an encrypted-conversation request: the signed-in user of the socket and the device
// id its handshake named (empty when it named none). Device ids are scoped to their user.
struct E2eeCaller {
  std::int64_t user_id = 0;
  std::string device_id;
};

// One push of an accepted request. Encrypted conversations address devices, not only users:
// with `device` set, only that device's sockets of `user` receive it.
struct DevicePush {
  enum class Sockets { all, all_but_caller, caller_only };

  std::int64_t user = 0;
  std::string device;  // empty: every device of the user
  std::string event;
  nlohmann::json payload;
  Sockets sockets = Sockets::all;
};

struct E2eeReply {
  nlohmann::json answer = nlohmann::json::object();
  std::vector<DevicePush> pushes;
};

using E2eeOutcome = Checked<E2eeReply>;

// The client turns these codes into its texts, so a refusal carries its code as its error too.
inline Failure refuse(const char* code) { return Failure{code, code, std::nullopt}; }

}  // namespace kavro::chat
