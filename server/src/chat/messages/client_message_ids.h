#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// A send may carry `clientMessageId`, an id its client chose for that message: 8 to 64 of A-Z,
// a-z, 0-9, "-" and "_". A client that never heard whether a send was stored (the connection went
// before the acknowledgement came) sends it again under the same id, and gets the message stored
// the first time instead of a second one. Nothing when the send carries none.
Checked<std::optional<std::string>> client_message_id(const nlohmann::json& payload);

// The message that `sender` sent under `client_id`, if any.
std::optional<std::int64_t> message_sent_as(store::Reader& reader, std::int64_t sender, const std::string& client_id);

}  // namespace kavro::chat
