#include "keystore/storage_key_command.h"

#include <QByteArray>

#include <exception>

namespace kavro {

bool dispatch_storage_key_command(const BridgeCall& call, StorageKeyStore& store, QThreadPool& workers) {
  if (call.command != kStorageKeyCommand) return false;
  workers.start([respond = call.respond, &store] {
    try {
      auto key = store.storage_key();
      QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
      respond(CommandReply::success(Json(raw.toBase64().toStdString())));
      raw.fill('\0');
      key.fill(0);
    } catch (const std::exception& e) {
      respond(CommandReply::failure(e.what()));
    }
  });
  return true;
}

}  // namespace kavro
