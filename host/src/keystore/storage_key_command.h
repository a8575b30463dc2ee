#pragma once

#include <QThreadPool>

#include "bridge/bridge_call.h"
#include "keystore/storage_key_store.h"

namespace kavro {

// "e2ee_storage_key" (no arguments): the storage key, as standard base64, read on a worker.
// Returns false for any other command.
bool dispatch_storage_key_command(const BridgeCall& call, StorageKeyStore& store, QThreadPool& workers);

inline constexpr const char* kStorageKeyCommand = "e2ee_storage_key";

}  // namespace kavro
