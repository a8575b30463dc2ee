#include <gtest/gtest.h>

#include <QDBusConnection>

#include "app/main_window.h"
#include "platform/linux/desktop_notifier.h"

namespace kavro {
namespace {

TEST(MainWindow, ResizeEdgesOfTheFramelessWindow) {
  const QSize size(1200, 800);
  const std::pair<QPoint, Qt::Edges> cases[] = {
      {{600, 400}, {}},
      {{0, 400}, Qt::LeftEdge},
      {{4, 400}, Qt::LeftEdge},
      {{5, 400}, {}},
      {{1199, 400}, Qt::RightEdge},
      {{1195, 400}, Qt::RightEdge},
      {{1194, 400}, {}},
      {{600, 0}, Qt::TopEdge},
      {{600, 799}, Qt::BottomEdge},
      {{0, 0}, Qt::TopEdge | Qt::LeftEdge},
      {{1199, 799}, Qt::BottomEdge | Qt::RightEdge},
      {{1199, 2}, Qt::TopEdge | Qt::RightEdge},
  };
  for (const auto& [point, edges] : cases) {
    EXPECT_EQ(resize_edges(point, size, 5), edges) << point.x() << "," << point.y();
  }
}

TEST(DesktopNotifier, WithoutASessionBusTheFallbackShows) {
  DesktopNotifier notifier(QDBusConnection::connectToBus("unix:path=/nonexistent/kavro-test-bus", "kavro-none"),
                           "Kavro");
  bool fell_back = false;
  notifier.show(
      "Ada", "hello", [] {}, [&] { fell_back = true; });
  EXPECT_TRUE(fell_back);
  QDBusConnection::disconnectFromBus("kavro-none");
}

}  // namespace
}  // namespace kavro
