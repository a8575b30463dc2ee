#pragma once

#include <filesystem>
#include <memory>

#include "store/schema/schema.h"
#include "store/sqlite_database.h"
#include "support/temp_dir.h"

namespace kavro::testing {

// A fresh database in a folder of its own, with the service's whole schema.
class TestDatabase {
 public:
  store::Database& db() { return *db_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<store::SqliteDatabase> db_ = std::make_unique<store::SqliteDatabase>(
      store::SqliteOptions{.file = store::database_file(dir_.path()), .readers = 2}, store::service_schema());
};

}  // namespace kavro::testing
