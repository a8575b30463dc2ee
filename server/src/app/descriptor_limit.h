#pragma once

#include <cstddef>

namespace kavro::app {

// Every connection is a descriptor: raises the process's limit as far as the system lets it have
// (its hard limit) and gives the limit now in effect.
std::size_t raise_descriptor_limit();

// How many connections a limit of `descriptors` leaves room for, once the database, files in
// flight, the loops and the listeners have theirs.
std::size_t connections_for(std::size_t descriptors);

}  // namespace kavro::app
