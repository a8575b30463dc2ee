// The Linux platform layer on a real system: the process list of /proc and the window titles of
// the test's X server. Windows are made here and marked as belonging to processes started here,
// the way a program's own windows carry its id in _NET_WM_PID.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity_detection.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x11_window_titles.h"

extern char** environ;

namespace kavro {
namespace {

// A copy of `sleep` under another name, running until the test ends.
class NamedProgram {
 public:
  NamedProgram(const std::filesystem::path& folder, const std::string& name) {
    const auto file = folder / name;
    std::filesystem::copy_file("/bin/sleep", file);
    std::string program = file.string();
    std::string seconds = "120";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~NamedProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class TestWindows {
 public:
  TestWindows() : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~TestWindows() { xcb_disconnect(connection_); }

  bool connected() const { return !xcb_connection_has_error(connection_); }

  // A top-level window of `pid` titled `title` (as _NET_WM_NAME, or only as WM_NAME).
  void make(std::int64_t pid, const std::string& title, bool mapped = true, bool net_name = true) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    const auto owner = static_cast<std::uint32_t>(pid);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &owner);
    const xcb_atom_t name = net_name ? atom("_NET_WM_NAME") : xcb_atom_t{XCB_ATOM_WM_NAME};
    const xcb_atom_t type = net_name ? atom("UTF8_STRING") : xcb_atom_t{XCB_ATOM_STRING};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, name, type, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    if (mapped) xcb_map_window(connection_, window);
    xcb_aux_sync();
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : 0;
    std::free(reply);
    return found;
  }
  // Every request has reached the server once this answers.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

class LinuxPlatformTest : public ::testing::Test {
 protected:
  LinuxPlatformTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavro-platform-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  ~LinuxPlatformTest() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(LinuxPlatformTest, ProcessesAreKnownByTheirExecutablesName) {
  const NamedProgram game(folder_, "cs2.exe");
  const NamedProgram player(folder_, "SPOTIFY.EXE");
  ASSERT_GT(game.pid(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<RunningProcess> processes;
  const auto named = [&](pid_t pid) {
    return std::find_if(processes.begin(), processes.end(), [&](const RunningProcess& p) { return p.pid == pid; });
  };
  do {
    processes = read_processes();
    // Right after the spawn the child may still be the spawner's copy.
  } while ((named(game.pid()) == processes.end() || named(game.pid())->image_names.front() != "cs2.exe") &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_NE(named(game.pid()), processes.end());
  EXPECT_EQ(named(game.pid())->image_names, std::vector<std::string>{"cs2.exe"});
  const ActivityRule* rule = winning_rule(processes, /*native_names_lack_exe=*/true);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->display_name, "Counter-Strike 2") << "a game wins over the music player";
  EXPECT_EQ(named(getpid())->image_names.front(), "kavro_host_platform_test");
}

TEST_F(LinuxPlatformTest, TitlesAreReadOnlyFromTheGivenProcessesViewableWindows) {
  TestWindows windows;
  ASSERT_TRUE(windows.connected()) << "runs under xvfb-run";
  const std::int64_t player = 900001;
  const std::int64_t editor = 900002;
  windows.make(editor, "Report - Editor");
  windows.make(player, "Spotify Premium");
  windows.make(player, "Hidden - Window", false);
  windows.make(player, "Artist - Song");
  windows.make(player, "Old - Style", true, false);

  const std::vector<std::int64_t> pids{player};
  const auto titles = read_window_titles(pids);
  EXPECT_EQ(titles, (std::vector<std::string>{"Spotify Premium", "Artist - Song", "Old - Style"}));
  EXPECT_EQ(track_from_titles(titles), "Artist \xE2\x80\x94 Song");
  EXPECT_TRUE(read_window_titles({}).empty());
  const std::vector<std::int64_t> nobody{900003};
  EXPECT_TRUE(read_window_titles(nobody).empty());
}

}  // namespace
}  // namespace kavro
