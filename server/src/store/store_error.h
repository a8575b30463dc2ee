#pragma once

#include <stdexcept>
#include <string>

namespace kavro::store {

enum class StoreErrc {
  failed = 1,             // any other database failure
  busy,                   // the database stayed locked past the busy time-out
  unique_violation,       // a UNIQUE or PRIMARY KEY constraint
  foreign_key_violation,  // a FOREIGN KEY constraint
  constraint_violation,   // NOT NULL, CHECK and other constraints
  wrong_type,             // a column read as a type it does not hold
  misuse,                 // the store used against its rules (parameter count, nested writes, ...)
  schema_too_new,         // the database was written by a newer program
  migration_failed,       // a schema step failed and was rolled back
};

// Every failure of the store. The message is the database's own text plus the statement; bound values are
// never part of it, so it is safe to log.
class StoreError : public std::runtime_error {
 public:
  StoreError(StoreErrc code, const std::string& message) : std::runtime_error(message), code_(code) {}

  StoreErrc code() const noexcept { return code_; }

 private:
  StoreErrc code_;
};

}  // namespace kavro::store
