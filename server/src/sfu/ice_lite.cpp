#include "sfu/ice_lite.h"

#include <algorithm>

#include "sfu/random.h"

namespace kavro::sfu {

IceCredentials IceCredentials::generate() { return {random_ice_text(8), random_ice_text(24)}; }

IceLite::IceLite(Clock::time_point now) : local_(IceCredentials::generate()), last_consent_(now) {}

bool IceLite::set_remote(const IceCredentials& remote, Clock::time_point now) {
  if (remote_ == remote) return false;
  const bool restart = remote_.has_value();
  remote_ = remote;
  if (restart) local_ = IceCredentials::generate();
  last_consent_ = now;
  return restart;
}

std::optional<Bytes> IceLite::handle_request(const StunMessage& request, const Endpoint& from, Clock::time_point now) {
  if (!remote_ || request.method() != stun::kBindingMethod || request.message_class() != stun::MessageClass::request) {
    return std::nullopt;
  }
  // USERNAME is "<our ufrag>:<their ufrag>" for requests the browser sends us (RFC 8445 7.2.2).
  const auto username = request.username();
  if (!username || *username != local_.ufrag + ":" + remote_->ufrag) return std::nullopt;
  if (!request.has(stun::kPriority) || !request.check_fingerprint() || !request.check_integrity(local_.pwd)) {
    return std::nullopt;
  }

  last_consent_ = now;
  std::erase(validated_, from);
  validated_.push_back(from);
  if (validated_.size() > kMaxAddresses) validated_.erase(validated_.begin());
  if (request.has(stun::kUseCandidate)) nominated_ = from;

  return StunWriter(stun::kBindingMethod, stun::MessageClass::success_response, request.transaction_id())
      .add_xor_mapped_address(from)
      .finish(local_.pwd, true);
}

std::optional<IceLite::Endpoint> IceLite::destination() const {
  if (nominated_ && is_validated(*nominated_)) return nominated_;
  if (validated_.empty()) return std::nullopt;
  return validated_.back();
}

bool IceLite::is_validated(const Endpoint& address) const {
  return std::find(validated_.begin(), validated_.end(), address) != validated_.end();
}

}  // namespace kavro::sfu
