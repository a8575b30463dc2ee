#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>

#include "app/single_instance.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` or the time-out.
template <typename Done>
bool spin_until(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

TEST(SingleInstance, ASecondStartHandsOverToTheFirst) {
  QTemporaryDir folder;
  SingleInstance first(folder.path(), "com.mirvo.kavro");
  ASSERT_TRUE(first.claim());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activation_requested, [&] { ++activations; });

  SingleInstance second(folder.path(), "com.mirvo.kavro");
  EXPECT_FALSE(second.claim());
  // The hand-over blocks, so it runs beside the first one's event loop.
  auto handed_over = std::async(std::launch::async, [&] { return second.forward_to_running(5s); });
  EXPECT_TRUE(spin_until([&] { return handed_over.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(handed_over.get());
  EXPECT_TRUE(spin_until([&] { return activations == 1; }, 2s));
}

TEST(SingleInstance, AnotherUsersFolderDoesNotCollide) {
  QTemporaryDir one;
  QTemporaryDir other;
  SingleInstance first(one.path(), "com.mirvo.kavro");
  SingleInstance second(other.path(), "com.mirvo.kavro");
  EXPECT_TRUE(first.claim());
  EXPECT_TRUE(second.claim());
}

TEST(SingleInstance, ALockLeftByAProgramThatEndedIsTakenOver) {
  QTemporaryDir folder;
  QProcess gone;
  gone.start("/bin/true");
  ASSERT_TRUE(gone.waitForStarted(5000));
  const qint64 dead_pid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished(5000));
  {
    SingleInstance probe(folder.path(), "com.mirvo.kavro");
    QFile lock(probe.lock_path());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(dead_pid) + "\n" + QCoreApplication::applicationFilePath().toUtf8() + "\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
    QFile socket(probe.socket_path());  // and a socket file nobody listens on
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(folder.path(), "com.mirvo.kavro");
  EXPECT_TRUE(instance.claim());
  SingleInstance later(folder.path(), "com.mirvo.kavro");
  EXPECT_FALSE(later.claim());
}

TEST(SingleInstance, NobodyAnsweringTimesOut) {
  QTemporaryDir folder;
  SingleInstance instance(folder.path(), "com.mirvo.kavro");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(instance.forward_to_running(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(SingleInstance, AFolderThatCannotBeMadeFailsTheStart) {
  QTemporaryDir folder;
  QFile file(folder.filePath("not-a-folder"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  SingleInstance instance(folder.filePath("not-a-folder/runtime"), "com.mirvo.kavro");
  EXPECT_ANY_THROW(instance.claim());
}

}  // namespace
}  // namespace kavro
