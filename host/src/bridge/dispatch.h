#pragma once

#include <QThreadPool>

#include <functional>
#include <optional>
#include <string>

#include "bridge/bridge_call.h"
#include "platform/platform.h"

namespace kavro {

// What the host's own commands act on.
struct CommandEnv {
  Platform& platform;
  QThreadPool& workers;                   // the task commands run here
  std::function<void(int)> exit_process;  // confirm_quit: ends at once, no clean-up
  // download_and_run_update, on a worker: returns once the installer runs and the program is
  // ending; throws std::exception with the rejection text otherwise.
  std::function<void(const std::string& url, const std::optional<std::string>& expected_version)> update;
};

// The host's six commands and the storage key of the encrypted conversations ("e2ee_storage_key",
// no arguments). Returns false for any other name (the call is not handled and nothing runs).
// Argument errors reject the call before anything runs; the task commands answer from a worker
// thread.
bool dispatch_command(const BridgeCall& call, CommandEnv& env);

}  // namespace kavro
