#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/permissions/permission_bits.h"

namespace kavro::chat {

// Masks as clients and the store carry them: a signed integer of any width as decimal text, whose
// bitwise form is two's complement, so "-1" holds every bit. Bits above the defined ones are kept
// as written and grant nothing.

// The longest mask text taken: room for far more bits than are defined.
inline constexpr std::size_t kMaskTextMax = 80;

// The mask in its one spelling (no leading zeros, no sign on zero); nothing for anything but an
// optional minus and decimal digits within the limit.
std::optional<std::string> mask_text(std::string_view text);

// A mask in a request: its decimal text, or a JSON integer.
std::optional<std::string> mask_field(const nlohmann::json& value);

// The permission bits of a mask text, as its two's-complement form holds them; an unreadable
// text holds none.
Mask mask_bits(std::string_view text);

}  // namespace kavro::chat
