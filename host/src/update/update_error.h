#pragma once

#include <stdexcept>

namespace kavro {

// An update that did not happen; the text is the rejection the page receives.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kavro
