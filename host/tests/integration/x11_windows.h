#pragma once

#include <optional>
#include <string>

// Looks at the test's X server the way a window manager would: finds a program's top-level
// window, reads its state, and asks it to close.
class X11Windows {
 public:
  X11Windows();
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The top-level window titled `title` that belongs to process `pid`.
  std::optional<unsigned long> find(long pid, const std::string& title);
  bool viewable(unsigned long window);
  std::pair<int, int> size(unsigned long window);
  // Whether the keyboard focus is on the window or inside it.
  bool focused(unsigned long window);
  // A close request (WM_DELETE_WINDOW), as from a title bar's close button.
  void request_close(unsigned long window);

 private:
  struct _XDisplay* display_ = nullptr;
};
