#pragma once

#include <stdexcept>

namespace kavro {

// A failed launch-at-login operation; the text is what the page's promise is rejected with.
class AutostartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kavro
