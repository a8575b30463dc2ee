#include "voice/media_service.h"

#include <utility>

namespace kavro::voice {
namespace {

sfu::UnitOptions unit_options(MediaOptions& options) {
  sfu::UnitOptions unit;
  unit.bind_address = options.bind_address;
  unit.port = options.port;
  unit.router.announced_addresses = options.announced_addresses.empty() ? std::vector<std::string>{options.bind_address}
                                                                        : std::move(options.announced_addresses);
  return unit;
}

}  // namespace

MediaService::MediaService(boost::asio::io_context& io, realtime::Namespace& nsp, MediaOptions options)
    : bind_address_(options.bind_address),
      unit_(io, unit_options(options), *this),
      control_(unit_.router()),
      signalling_(nsp, control_) {}

std::string MediaService::url() const {
  const bool v6 = bind_address_.find(':') != std::string::npos;
  return "udp://" + (v6 ? "[" + bind_address_ + "]" : bind_address_) + ":" + std::to_string(unit_.port());
}

}  // namespace kavro::voice
