#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/data_folder.h"
#include "store/schema/schema.h"
#include "store/sqlite_database.h"
#include "support/temp_dir.h"

namespace kavro::app {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Whether another local user (nobody) can open the file for reading; needs root to try.
bool another_user_can_read(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DataFolder, OnlyTheServiceUserCanOpenTheDatabaseAndUploads) {
  testing::TempDir parent;
  fs::permissions(parent.path(), fs::perms::all, fs::perm_options::replace);
  const auto dir = parent.path() / "data";
  // What an older version left: a folder and a database readable by everyone.
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755), fs::perm_options::replace);
  { store::SqliteDatabase old({.file = store::database_file(dir), .readers = 1}, store::service_schema()); }
  fs::permissions(store::database_file(dir), fs::perms(0644), fs::perm_options::replace);

  prepare_data_folder(dir);
  store::SqliteDatabase db({.file = store::database_file(dir), .readers = 1}, store::service_schema());
  db.write([](store::Transaction& tx) { tx.exec("INSERT INTO users (username, created_at) VALUES ('a', 0)"); });
  fs::create_directories(dir / "media");
  std::ofstream(dir / "media" / "upload.png") << "bytes";

  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "media"), 0700u);
  for (const auto* name : {"kavro.sqlite3", "kavro.sqlite3-wal", "kavro.sqlite3-shm", "media/upload.png"}) {
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "opening as another user needs root";
  for (const auto* name : {"kavro.sqlite3", "kavro.sqlite3-wal", "media/upload.png"}) {
    EXPECT_FALSE(another_user_can_read(dir / name)) << name;
  }
}

}  // namespace
}  // namespace kavro::app
