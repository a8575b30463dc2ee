#pragma once

#include <span>

#include "store/migration.h"

namespace kavro::app {

// Every schema step of the service, in order: the one list the database is opened with.
std::span<const store::Migration> server_migrations();

}  // namespace kavro::app
