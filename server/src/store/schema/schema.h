#pragma once

#include <span>

#include "store/migration.h"

namespace kavro::store {

// Every schema step of the service, in order: the one list its database is opened with. Each
// step is a file of this folder, step_NN_<what>.h. A released step is never edited, since
// databases out there have run it: a change is a new step, in a new file, appended to the list.
std::span<const Migration> service_schema();

}  // namespace kavro::store
