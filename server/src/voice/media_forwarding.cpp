#include "voice/media_forwarding.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <future>
#include <thread>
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

// The unit is made, used and let go on its own loop only; the signalling comes after it, since the
// unit calls its listener only later, from that loop.
MediaForwarding::MediaForwarding(base::Scheduler& service, realtime::Namespace& nsp, MediaOptions options)
    : service_(service),
      bind_address_(options.bind_address),
      unit_([&] {
        std::unique_ptr<sfu::ForwardingUnit> unit;
        run_on_unit([&] {
          sfu::Router::Listener& listener = *this;
          unit = std::make_unique<sfu::ForwardingUnit>(unit_loop_.at(0), unit_options(options), listener);
          port_ = unit->port();
        });
        return unit;
      }()),
      control_(
          unit_->router(), [this](std::function<void()> task) { boost::asio::post(unit_loop_.at(0), std::move(task)); },
          [this](std::function<void()> task) { to_service(std::move(task)); }),
      signalling_(nsp, control_) {}

MediaForwarding::~MediaForwarding() {
  run_on_unit([this] { unit_.reset(); });
  unit_loop_.stop();
}

void MediaForwarding::run_on_unit(const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  auto done = task.get_future();
  boost::asio::post(unit_loop_.at(0), [&task] { task(); });
  done.get();  // rethrows what the work threw
}

void MediaForwarding::to_service(std::function<void()> task) {
  service_.post([alive = std::weak_ptr<int>(alive_), task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

void MediaForwarding::stop() {
  boost::asio::post(unit_loop_.at(0), [this] {
    if (unit_) unit_->stop();
  });
}

void MediaForwarding::send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) {
  to_service([this, session, user, sdp] { signalling_.send_offer(session, user, sdp); });
}

void MediaForwarding::session_connected(sfu::SessionId session, sfu::UserId user) {
  to_service([this, session, user] { signalling_.session_connected(session, user); });
}

void MediaForwarding::session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason reason) {
  to_service([this, session, user, reason] { signalling_.session_closed(session, user, reason); });
}

std::string MediaForwarding::url() const {
  const bool v6 = bind_address_.find(':') != std::string::npos;
  return "udp://" + (v6 ? "[" + bind_address_ + "]" : bind_address_) + ":" + std::to_string(port_);
}

}  // namespace kavro::voice
