#pragma once

#include <QPointer>
#include <QWebEngineView>

#include "app/app_context.h"

namespace kavro {

// The window "main": frameless (the page draws its own title bar), resizable from its edges,
// never smaller than its minimum size, and closing it only hides it.
class MainWindow : public QWebEngineView {
  Q_OBJECT
 public:
  explicit MainWindow(const WindowConfig& config, QWidget* parent = nullptr);

  void toggle_maximized();
  void start_drag();

 signals:
  // On every change, whatever made it (the title bar, the desktop, a double click).
  void maximized_changed(bool maximized);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The engine draws into a child widget that it makes itself; the edges are watched there.
  bool on_content_mouse(QWidget* content, QEvent* event);
  QPointer<QWidget> resize_cursor_on_;
  bool maximized_ = false;
};

// The frameless window's edges (and corners) under a point, `margin` pixels wide.
Qt::Edges resize_edges(QPoint position, QSize size, int margin);

}  // namespace kavro
