#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "app/secret_file.h"

namespace kavro::app {
namespace {

class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kavro-secret-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SecretFileTest, GeneratesOnceWithOwnerOnlyAccessAndReusesIt) {
  const auto first = load_or_create_secret(dir_);
  ASSERT_TRUE(std::holds_alternative<Secret>(first));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / kSecretFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto second = load_or_create_secret(dir_);
  ASSERT_TRUE(std::holds_alternative<Secret>(second));
  EXPECT_EQ(std::get<Secret>(second).bytes(), std::get<Secret>(first).bytes());

  const auto elsewhere = dir_ / "other";
  std::filesystem::create_directories(elsewhere);
  EXPECT_NE(std::get<Secret>(load_or_create_secret(elsewhere)).bytes(), std::get<Secret>(first).bytes());
}

TEST_F(SecretFileTest, ADamagedFileStopsTheStart) {
  std::ofstream(dir_ / kSecretFileName) << "too short\n";
  const auto result = load_or_create_secret(dir_);
  ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
  EXPECT_NE(std::get<ConfigError>(result).message.find("is damaged"), std::string::npos);
}

}  // namespace
}  // namespace kavro::app
