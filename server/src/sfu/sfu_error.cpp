#include "sfu/sfu_error.h"

#include <string>

namespace kavro::sfu {
namespace {

class SfuCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sfu"; }
  std::string message(int value) const override {
    switch (static_cast<SfuError>(value)) {
      case SfuError::not_admitted:
        return "session not admitted";
      case SfuError::bad_description:
        return "bad session description";
      case SfuError::offer_ignored:
        return "offer ignored while the unit's offer is outstanding";
      case SfuError::no_pending_offer:
        return "answer without an outstanding offer";
      case SfuError::bad_candidate:
        return "bad ICE candidate";
    }
    return "unknown sfu error";
  }
};

}  // namespace

const std::error_category& sfu_category() {
  static const SfuCategory category;
  return category;
}

std::error_code make_error_code(SfuError e) { return {static_cast<int>(e), sfu_category()}; }

}  // namespace kavro::sfu
