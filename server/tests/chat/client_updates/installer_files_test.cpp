#include <gtest/gtest.h>

#include <fstream>

#include "chat/client_updates/installer_files.h"
#include "support/temp_dir.h"

namespace kavro::chat {
namespace {

class InstallerFilesTest : public ::testing::Test {
 protected:
  InstallerFilesTest() {
    put("Kavro_1.60.0_amd64.AppImage", "appimage bytes");
    put("Kavro_1.60.0_amd64.AppImage.sig",
        R"({"format":"kavro-installer-signature-1","version":"1.60.0","signature":"x"})");
    put("KavroSetup.exe", "MZ");
    put("KavroSetup.exe.version", "1.59.2\nanything after the first line\n");
    put("Kavro.AppImage", "unversioned");
    put("notes.txt", "not an installer");
    std::filesystem::create_directory(dir_.path() / "Kavro-old");
  }
  void put(const std::string& name, const std::string& bytes) { std::ofstream(dir_.path() / name) << bytes; }
  std::optional<net::HttpResponse> get(std::string target, std::string method = "GET") {
    return files_.serve(net::HttpRequest{std::move(method), std::move(target), {}, {}, "127.0.0.1"});
  }

  testing::TempDir dir_;
  InstallerFiles files_{dir_.path()};
};

TEST_F(InstallerFilesTest, InstallersCarryTheVersionTheyAreSignedAs) {
  const auto appimage = get("/Kavro_1.60.0_amd64.AppImage");
  ASSERT_TRUE(appimage);
  EXPECT_EQ(appimage->status, 200);
  EXPECT_EQ(appimage->header("x-kavro-setup-version"), "1.60.0");
  EXPECT_EQ(appimage->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(appimage->header("Content-Disposition"), "attachment; filename=\"Kavro_1.60.0_amd64.AppImage\"");
  ASSERT_TRUE(appimage->file);
  EXPECT_EQ(appimage->file->length, 14u);

  EXPECT_EQ(get("/KavroSetup.exe")->header("x-kavro-setup-version"), "1.59.2");
  EXPECT_EQ(get("/Kavro.AppImage")->header("x-kavro-setup-version"), "");
  const auto signature = get("/Kavro_1.60.0_amd64.AppImage.sig");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->header("Content-Type"), "application/json");
  EXPECT_EQ(signature->header("x-kavro-setup-version"), "");
  EXPECT_TRUE(get("/KavroSetup.exe", "HEAD"));
}

TEST_F(InstallerFilesTest, NothingElseIsServed) {
  for (const char* target : {"/notes.txt", "/Kavro-old", "/Kavro-old/x", "/kavrosetup.exe", "/Kavro%2F..%2Fnotes.txt",
                             "/Kavro..", "/KavroMissing.exe", "/", "/Kavro_1.60.0_amd64.AppImage/"}) {
    EXPECT_FALSE(get(target)) << target;
  }
  EXPECT_FALSE(get("/KavroSetup.exe", "POST"));
  EXPECT_FALSE(InstallerFiles({}).serve(net::HttpRequest{"GET", "/KavroSetup.exe", {}, {}, "127.0.0.1"}))
      << "without a folder, no installer";
}

}  // namespace
}  // namespace kavro::chat
