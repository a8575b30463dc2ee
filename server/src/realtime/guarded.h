#pragma once

#include <exception>
#include <iostream>
#include <string_view>
#include <utility>

namespace kavro::realtime {

// Runs code of the features on the loop: whatever it throws is logged with a tag and stops
// there, so that one failing handler never ends the loop. True when it returned normally.
template <class F>
bool run_guarded(std::string_view what, F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: [realtime] " << what << " failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kavro-server: [realtime] " << what << " failed\n";
  }
  return false;
}

}  // namespace kavro::realtime
