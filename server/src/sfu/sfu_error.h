#pragma once

#include <system_error>

namespace kavro::sfu {

// Why the unit refused a signalling message.
enum class SfuError {
  not_admitted = 1,  // no such session, or it has ended
  bad_description,   // the description is malformed or lacks what the unit needs
  offer_ignored,     // the unit's own offer is outstanding; the client rolls back and answers it
  no_pending_offer,  // an answer arrived while the unit had no offer outstanding
  bad_candidate,     // the candidate is malformed or belongs to an old ICE generation
};

const std::error_category& sfu_category();
std::error_code make_error_code(SfuError e);

}  // namespace kavro::sfu

template <>
struct std::is_error_code_enum<kavro::sfu::SfuError> : std::true_type {};
