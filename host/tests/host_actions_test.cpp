#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/host_actions.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HostActionsTest : public ::testing::Test {
 protected:
  HostActions make(QWidget* window, std::chrono::milliseconds grace = 3s) {
    return HostActions(
        window,
        [this](std::string_view name, std::string payload) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(name) + " " + payload);
        },
        [this] {
          std::lock_guard lock(mutex_);
          ends_.push_back(Clock::now());
        },
        grace);
  }
  std::size_t ends() {
    std::lock_guard lock(mutex_);
    return ends_.size();
  }
  bool wait_for_ends(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (ends() < count && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return ends() >= count;
  }

  QWidget window_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Clock::time_point> ends_;
};

TEST_F(HostActionsTest, TrayMenuItemsById) {
  HostActions actions = make(&window_);
  EXPECT_EQ(HostActions::kQuitGrace, 3000ms);
  EXPECT_EQ(actions.show_action().text(), "Show");
  EXPECT_EQ(actions.quit_action().text(), "Quit");
  for (const char* other : {"Show", "hide", "", "quit "}) {
    actions.handle_tray_menu(other);
    EXPECT_FALSE(window_.isVisible()) << other;
  }
  EXPECT_TRUE(events_.empty());

  actions.show_action().trigger();
  EXPECT_TRUE(window_.isVisible());
  window_.showMinimized();
  actions.handle_tray_menu("show");
  EXPECT_FALSE(window_.isMinimized());
  EXPECT_TRUE(events_.empty());
}

TEST_F(HostActionsTest, OnlyALeftClickShowsTheWindow) {
  HostActions actions = make(&window_);
  for (const auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::DoubleClick,
                            QSystemTrayIcon::Unknown}) {
    actions.handle_tray_click(reason);
    EXPECT_FALSE(window_.isVisible()) << reason;
  }
  actions.handle_tray_click(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window_.isVisible());
}

TEST_F(HostActionsTest, ASecondStartShowsAHiddenWindow) {
  HostActions actions = make(&window_);
  window_.show();
  window_.hide();
  actions.handle_second_instance();
  EXPECT_TRUE(window_.isVisible());
}

TEST_F(HostActionsTest, WithoutAWindowTheTrayDoesNothingAndASecondStartIsFatal) {
  HostActions actions = make(nullptr);
  actions.handle_tray_menu("show");
  actions.handle_tray_click(QSystemTrayIcon::Trigger);
  EXPECT_EXIT(actions.handle_second_instance(), ::testing::ExitedWithCode(101), "kavro: no main window");
}

TEST_F(HostActionsTest, QuitTellsThePageAtOnceAndEndsAfterTheGrace) {
  HostActions actions = make(&window_, 300ms);
  const auto chosen = Clock::now();
  actions.quit_action().trigger();
  EXPECT_EQ(events_, std::vector<std::string>{"app:quit null"});
  EXPECT_EQ(ends(), 0u) << "the process must not end before the grace";
  ASSERT_TRUE(wait_for_ends(1, 5s));
  EXPECT_GE(ends_.front() - chosen, 300ms);
}

TEST_F(HostActionsTest, QuitTwiceStartsTwoQuitThreads) {
  HostActions actions = make(&window_, 200ms);
  actions.handle_tray_menu("quit");
  actions.handle_tray_menu("quit");
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_TRUE(wait_for_ends(2, 5s));
}

}  // namespace
}  // namespace kavro
