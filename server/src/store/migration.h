#pragma once

#include "store/sql.h"

namespace kavro::store {

// One numbered schema step. Steps run in ascending order, each once, each inside its own transaction (so the
// SQL must not begin or end one itself). Versions are positive and strictly increasing; a released step is
// never edited, a later one is added instead.
struct Migration {
  int version;
  Sql sql;
};

}  // namespace kavro::store
