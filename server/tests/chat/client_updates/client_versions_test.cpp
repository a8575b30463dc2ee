#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "chat/client_updates/client_versions.h"
#include "support/temp_dir.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

void write(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = path.string() + ".new";
  std::ofstream(temporary) << text;
  std::filesystem::rename(temporary, path);
}

TEST(ClientVersions, FileFormatRoundTripsAndRefusesWhatCannotBeServed) {
  const ClientVersions full{"1.53.1", "1.60.0", "https://kavro.example/download",
                            "https://kavro.example/KavroSetup.exe"};
  EXPECT_EQ(std::get<ClientVersions>(parse_client_versions(client_versions_text(full))), full);
  EXPECT_EQ(std::get<ClientVersions>(parse_client_versions(R"({"latestVersion": "1.54.0-beta", "updateUrl": null})")),
            (ClientVersions{"", "1.54.0-beta", "", ""}));
  for (const char* refused : {"[]", "{", R"({"minimumVersion": 1.53})", R"({"latestVersion": "1.60 beta"})",
                              R"({"latestVersion": "1.6\n"})", R"j({"setupUrl": "javascript:alert(1)"})j",
                              R"({"updateUrl": "https:///nohost"})", R"({"updateUrl": "https://a.example/x y"})"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_client_versions(refused))) << refused;
  }
}

TEST(ClientVersions, TheFileIsReadAgainWhenItChanges) {
  testing::TempDir dir;
  ClientVersionsFile file(dir.path() / "client-version.json");
  EXPECT_EQ(file.current(), ClientVersions{}) << "no file: nothing known";

  write(file.path(), R"({"minimumVersion": "1.53.0", "latestVersion": "1.54.0"})");
  EXPECT_EQ(file.current(), (ClientVersions{"1.53.0", "1.54.0", "", ""}));
  write(file.path(), R"({"minimumVersion": "1.53.1", "latestVersion": "1.54.0"})");
  EXPECT_EQ(file.current().minimum_version, "1.53.1") << "a raised minimum applies at once";

  write(file.path(), R"({"minimumVersion": "not a version at all, far too long to be one of ours, is it not?"})");
  EXPECT_EQ(file.current().minimum_version, "1.53.1") << "a broken file keeps what was read before";
  write(file.path(), R"({"latestVersion": "1.55.0"})");
  EXPECT_EQ(file.current(), (ClientVersions{"", "1.55.0", "", ""}));
  std::filesystem::remove(file.path());
  EXPECT_EQ(file.current(), ClientVersions{});
}

}  // namespace
}  // namespace kavro::chat
