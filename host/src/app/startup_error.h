#pragma once

#include <stdexcept>

namespace kavro {

// A start-up step that failed; its text is the one line written before exit code 101.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kavro
