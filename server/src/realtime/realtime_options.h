#pragma once

#include <chrono>
#include <string>

#include "realtime/eio_options.h"
#include "realtime/sio_packet.h"

namespace kavro::realtime {

struct RealtimeOptions {
  std::string path = "/socket.io/";
  EioOptions engine;
  SioLimits packets;
  // A connection that joins no namespace in this time is closed.
  std::chrono::milliseconds connect_timeout{45'000};
  // A binary packet whose attachments have not all come in this time closes its connection.
  std::chrono::milliseconds attachment_timeout{45'000};
};

}  // namespace kavro::realtime
