#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/autostart_error.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/windows/registry_autostart.h"
#include "support/memory_registry.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A private home and config folder, and the environment put back afterwards.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavro-autostart-XXXXXX";
    root_ = ::mkdtemp(pattern);
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  XdgAutostart autostart_{"Kavro", "kavro.desktop", "/opt/Kavro App/kavro"};
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryThatDisableRemoves) {
  const fs::path entry = root_ / "config/autostart/kavro.desktop";
  EXPECT_EQ(autostart_.entry_path(), entry);
  EXPECT_FALSE(autostart_.is_enabled());

  autostart_.enable();
  EXPECT_TRUE(autostart_.is_enabled());
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\nType=Application\nName=Kavro\nExec=\"/opt/Kavro App/kavro\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  autostart_.enable();  // twice is fine
  EXPECT_TRUE(autostart_.is_enabled());

  autostart_.disable();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart_.is_enabled());
  try {
    autostart_.disable();
    FAIL() << "disabling twice must fail";
  } catch (const AutostartError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

TEST_F(XdgAutostartTest, AHiddenOrDisabledEntryIsOffUntilEnabledAgain) {
  const fs::path entry = root_ / "config/autostart/kavro.desktop";
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=kavro\n", true},
      {"[Desktop Entry]\nExec=kavro\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=kavro\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=kavro\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=kavro\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=kavro\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& [text, enabled] : cases) {
    write_text(entry, text);
    EXPECT_EQ(autostart_.is_enabled(), enabled) << text;
  }
  write_text(entry, "[Desktop Entry]\nExec=kavro\nHidden=true\n");
  autostart_.enable();
  EXPECT_TRUE(autostart_.is_enabled());
  EXPECT_EQ(read_text(entry).find("Hidden"), std::string::npos);
}

TEST_F(XdgAutostartTest, WithoutAnAbsoluteConfigFolderTheHomeConfigIsUsed) {
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(autostart_.entry_path(), root_ / "home/.config/autostart/kavro.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  autostart_.enable();
  EXPECT_TRUE(fs::exists(root_ / "home/.config/autostart/kavro.desktop"));
  ::unsetenv("HOME");
  EXPECT_THROW(autostart_.is_enabled(), AutostartError);
}

TEST_F(XdgAutostartTest, FailuresCarryTheSystemsReason) {
  write_text(root_ / "config/autostart", "a file where the folder should be");
  try {
    autostart_.enable();
    FAIL() << "enable must fail";
  } catch (const AutostartError& e) {
    EXPECT_NE(std::string(e.what()).find("autostart"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(autostart_.is_enabled());
}

TEST(DesktopExecValue, QuotesAndEscapesThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/kavro", R"("/usr/bin/kavro")"},
      {"/home/John Smith/kavro", R"("/home/John Smith/kavro")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/50%/kavro", R"("/50%%/kavro")"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_value(path), exec) << path;
  EXPECT_THROW(desktop_exec_value("/a\nb"), AutostartError);
}

// The registry rules over an in-memory hive.
class RegistryAutostartTest : public ::testing::Test {
 protected:
  RegistryAutostartTest() {
    registry_.create_key(kRun);
    registry_.create_key(kApproval);
  }
  std::optional<RegistryValue> run_value() const { return registry_.get(kRun, "Kavro"); }
  std::optional<RegistryValue> approval_value() const { return registry_.get(kApproval, "Kavro"); }

  const std::string kRun{RegistryAutostart::kRunKey};
  const std::string kApproval{RegistryAutostart::kApprovalKey};
  MemoryRegistry registry_;
  RegistryAutostart autostart_{registry_, "Kavro", R"(C:\Program Files\Kavro\kavro.exe)"};
};

TEST_F(RegistryAutostartTest, EnableWritesTheRunValueAndTheEnabledMark) {
  EXPECT_FALSE(autostart_.is_enabled());
  autostart_.enable();
  EXPECT_EQ(run_value(), RegistryValue::text(R"("C:\Program Files\Kavro\kavro.exe" )"));
  EXPECT_EQ(approval_value(), RegistryValue::bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(autostart_.is_enabled());
}

TEST_F(RegistryAutostartTest, DisableRemovesTheRunValueOnlyAndFailsTheSecondTime) {
  autostart_.enable();
  autostart_.disable();
  EXPECT_FALSE(run_value());
  EXPECT_EQ(approval_value(), RegistryAutostart::enabled_mark());
  EXPECT_FALSE(autostart_.is_enabled());
  try {
    autostart_.disable();
    FAIL() << "disabling twice must fail";
  } catch (const AutostartError& e) {
    EXPECT_STREQ(e.what(), "The system cannot find the file specified. (os error 2)");
  }
}

TEST_F(RegistryAutostartTest, ApprovalFollowsTheLastEightBytes) {
  registry_.put(kRun, "Kavro", RegistryValue::text("\"x\" "));
  struct Case {
    std::vector<std::uint8_t> mark;
    bool enabled;
  };
  const Case cases[] = {
      {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0x03, 0, 0, 0, 0x9a, 0x1c, 0x50, 0x7e, 0x11, 0xd9, 0x01, 0x00}, false},  // turned off by the user
      {{0x03, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}, true},                  // only the last 8 count
      {{0, 0, 0, 0, 0, 0, 0, 0x01}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, true},  // shorter than 8: approved
      {{}, true},
  };
  for (const auto& c : cases) {
    registry_.put(kApproval, "Kavro", RegistryValue::bytes(c.mark));
    EXPECT_EQ(autostart_.is_enabled(), c.enabled) << "mark of " << c.mark.size() << " bytes";
  }
}

TEST_F(RegistryAutostartTest, EnablingOverAnOffMarkRewritesIt) {
  registry_.put(kApproval, "Kavro", RegistryValue::bytes({0x03, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  autostart_.enable();
  EXPECT_EQ(approval_value(), RegistryAutostart::enabled_mark());
  EXPECT_TRUE(autostart_.is_enabled());
}

TEST_F(RegistryAutostartTest, ARunValueThatIsNotAStringIsNotRegistered) {
  registry_.put(kRun, "Kavro", RegistryValue::bytes({'"', 'x', '"', ' '}));
  EXPECT_FALSE(autostart_.is_enabled());
}

TEST(RegistryAutostart, MissingOrLockedKeys) {
  const std::string run(RegistryAutostart::kRunKey);
  const std::string approval(RegistryAutostart::kApprovalKey);
  {
    MemoryRegistry registry;  // no keys at all
    RegistryAutostart autostart(registry, "Kavro", "kavro.exe");
    EXPECT_THROW(autostart.is_enabled(), AutostartError);
    EXPECT_THROW(autostart.enable(), AutostartError);
  }
  {
    MemoryRegistry registry;  // no approval key: enabling stops after the run value
    registry.create_key(run);
    RegistryAutostart autostart(registry, "Kavro", "kavro.exe");
    autostart.enable();
    EXPECT_TRUE(registry.get(run, "Kavro"));
    EXPECT_TRUE(autostart.is_enabled());
  }
  {
    MemoryRegistry registry;  // an approval key that cannot be written: the cannot-open case
    registry.create_key(run);
    registry.create_key(approval);
    registry.make_read_only(approval);
    RegistryAutostart autostart(registry, "Kavro", "kavro.exe");
    autostart.enable();
    EXPECT_FALSE(registry.get(approval, "Kavro"));
  }
  {
    MemoryRegistry registry;  // a run key that cannot be written
    registry.create_key(run);
    registry.make_read_only(run);
    RegistryAutostart autostart(registry, "Kavro", "kavro.exe");
    EXPECT_THROW(autostart.enable(), AutostartError);
    EXPECT_THROW(autostart.disable(), AutostartError);
    EXPECT_FALSE(autostart.is_enabled());
  }
}

}  // namespace
}  // namespace kavro
