#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <sys/stat.h>

#include "bridge/dispatch.h"
#include "fake_platform.h"
#include "platform/linux/file_storage_key_store.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;

class StorageKeyStoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  fs::path file() const { return root() / "app" / "keys" / "e2ee-storage.key"; }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  std::string contents() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void plant(std::size_t size, fs::perms perms) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << std::string(size, 'k');
    fs::permissions(file(), perms);
  }

  QTemporaryDir dir_;
};

TEST_F(StorageKeyStoreTest, MakesAPrivateKeyOnceAndKeepsIt) {
  const auto key = FileStorageKeyStore(file()).storage_key();
  EXPECT_NE(key, StorageKey{});
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(file().parent_path().parent_path()), 0700u);
  EXPECT_EQ(FileStorageKeyStore(file()).storage_key(), key);
  EXPECT_NE(FileStorageKeyStore(root() / "other.key").storage_key(), key);
}

TEST_F(StorageKeyStoreTest, RefusesAFileItCannotTrust) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"readable by the group",
       [&] { plant(32, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read); }},
      {"too short", [&] { plant(31, fs::perms::owner_read | fs::perms::owner_write); }},
      {"a symbolic link",
       [&] {
         fs::create_directories(file().parent_path());
         std::ofstream(root() / "elsewhere") << std::string(32, 'k');
         fs::permissions(root() / "elsewhere", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(root() / "elsewhere", file());
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(root() / "app");
    fs::remove(root() / "elsewhere");
    make();
    const auto before = contents();
    EXPECT_THROW(FileStorageKeyStore(file()).storage_key(), StorageKeyError);
    // Refused, not replaced.
    EXPECT_EQ(contents(), before);
  }
}

TEST_F(StorageKeyStoreTest, TheCommandAnswersWithTheKeyInBase64FromAWorker) {
  FileStorageKeyStore store(file());
  testing::FakePlatform platform;
  platform.key_store = &store;
  QThreadPool workers;
  CommandEnv env{platform, workers, [](int) {}, [](auto&, auto&) {}};
  const auto ask = [&](const std::string& command) {
    auto answer = std::make_shared<std::promise<CommandReply>>();
    const bool handled = dispatch_command(
        BridgeCall{command, Json::object(), [answer](const CommandReply& r) { answer->set_value(r); }}, env);
    return std::make_pair(handled, answer->get_future());
  };
  auto [handled, reply] = ask("e2ee_storage_key");
  ASSERT_TRUE(handled);
  const auto answer = reply.get();
  ASSERT_TRUE(answer.ok);
  const auto text = Json::parse(answer.json).get<std::string>();
  const auto decoded = QByteArray::fromBase64(QByteArray::fromStdString(text));
  const auto key = store.storage_key();
  EXPECT_EQ(decoded, QByteArray(reinterpret_cast<const char*>(key.data()), 32));
  EXPECT_FALSE(ask("e2ee_storage_keys").first);

  fs::permissions(file(), fs::perms::owner_read | fs::perms::others_read);
  auto [_, refused] = ask("e2ee_storage_key");
  const auto failure = refused.get();
  EXPECT_FALSE(failure.ok);
  EXPECT_NE(failure.json.find("readable by others"), std::string::npos);
}

}  // namespace
}  // namespace kavro
