#include "app/main_window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

#include "app/qt_text.h"

namespace kavro {
namespace {

constexpr int kResizeMargin = 5;

Qt::CursorShape resize_cursor(Qt::Edges edges) {
  if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge)) return Qt::SizeFDiagCursor;
  if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge)) return Qt::SizeBDiagCursor;
  if (edges & (Qt::LeftEdge | Qt::RightEdge)) return Qt::SizeHorCursor;
  return Qt::SizeVerCursor;
}

}  // namespace

Qt::Edges resize_edges(QPoint position, QSize size, int margin) {
  Qt::Edges edges;
  if (position.x() < margin) edges |= Qt::LeftEdge;
  if (position.x() >= size.width() - margin) edges |= Qt::RightEdge;
  if (position.y() < margin) edges |= Qt::TopEdge;
  if (position.y() >= size.height() - margin) edges |= Qt::BottomEdge;
  return edges;
}

MainWindow::MainWindow(const WindowConfig& config, QWidget* parent) : QWebEngineView(parent) {
  setWindowTitle(qt_text(config.title));
  setWindowFlag(Qt::FramelessWindowHint, !config.decorations);
  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);
  installEventFilter(this);
}

void MainWindow::toggle_maximized() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void MainWindow::start_drag() {
  if (QWindow* window = windowHandle()) window->startSystemMove();
}

void MainWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || isMaximized() == maximized_) return;
  maximized_ = isMaximized();
  emit maximized_changed(maximized_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  hide();
  event->ignore();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this) {
    if (event->type() == QEvent::ChildAdded) {
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
        child->installEventFilter(this);
      }
    }
    return false;
  }
  auto* content = qobject_cast<QWidget*>(watched);
  return content && content->parentWidget() == this && on_content_mouse(content, event);
}

bool MainWindow::on_content_mouse(QWidget* content, QEvent* event) {
  if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const bool framed = !(windowFlags() & Qt::FramelessWindowHint);
  const Qt::Edges edges = framed || isMaximized() || isFullScreen()
                              ? Qt::Edges()
                              : resize_edges(mapFromGlobal(mouse->globalPosition().toPoint()), size(), kResizeMargin);
  if (event->type() == QEvent::MouseButtonPress) {
    if (!edges || mouse->button() != Qt::LeftButton || !windowHandle()) return false;
    return windowHandle()->startSystemResize(edges);
  }
  if (edges && mouse->buttons() == Qt::NoButton) {
    content->setCursor(resize_cursor(edges));
    resize_cursor_on_ = content;
    return true;
  }
  if (resize_cursor_on_) {
    resize_cursor_on_->unsetCursor();
    resize_cursor_on_.clear();
  }
  return false;
}

}  // namespace kavro
