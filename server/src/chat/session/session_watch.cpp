#include "chat/session/session_watch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <set>

namespace kavro::chat {
namespace {

constexpr std::chrono::milliseconds kInterval{1000};

}  // namespace

SessionWatch::SessionWatch(base::Scheduler& loop, SessionService& sessions,
                           std::vector<realtime::Namespace*> namespaces)
    : loop_(loop), sessions_(sessions), namespaces_(std::move(namespaces)) {
  schedule();
}

void SessionWatch::schedule() {
  timer_ = loop_.start_timer(kInterval, [this] {
    check();
    schedule();
  });
}

void SessionWatch::end(std::string_view token_hash) {
  for (auto* nsp : namespaces_) nsp->disconnect_session(token_hash);
}

void SessionWatch::check() {
  std::set<std::string> live;
  for (const auto* nsp : namespaces_) {
    for (auto& hash : nsp->session_hashes()) live.insert(std::move(hash));
  }
  // The slice after the last one checked, going round.
  auto from = live.upper_bound(checked_up_to_);
  if (from == live.end()) from = live.begin();
  std::vector<std::string> slice;
  for (auto it = from; it != live.end() && slice.size() < kSlice; ++it) slice.push_back(*it);
  if (slice.empty()) return;
  checked_up_to_ = slice.back();
  for (const auto& hash : slice) {
    try {
      if (!sessions_.live(hash)) end(hash);
    } catch (const std::exception& e) {
      std::cerr << "kavro-server: [sessions] cannot check a session: " << e.what() << "\n";
      return;
    }
  }
}

}  // namespace kavro::chat
