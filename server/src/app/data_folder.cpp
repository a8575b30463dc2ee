#include "app/data_folder.h"

#include <sys/stat.h>

#include "store/sqlite_database.h"

namespace kavro::app {

void prepare_data_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // SQLite, the media library and the secret file all create with 0666 or 0777 less the umask.
  ::umask(0077);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  // SQLite gives its -wal and -shm files the mode of the database file.
  const auto database = store::database_file(dir);
  for (const auto* suffix : {"", "-wal", "-shm"}) {
    auto file = database;
    file += suffix;
    std::error_code missing;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, missing);
  }
}

}  // namespace kavro::app
