#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

X11Windows::X11Windows() : display_(XOpenDisplay(nullptr)) {}

X11Windows::~X11Windows() {
  if (display_) XCloseDisplay(display_);
}

namespace {

std::optional<long> window_pid(Display* display, Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::optional<long> pid;
  if (data && items == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

}  // namespace

std::optional<unsigned long> X11Windows::find(long pid, const std::string& title) {
  if (!display_) return std::nullopt;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XSync(display_, False);
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<unsigned long> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (window_pid(display_, children[i]) == pid && window_title(display_, children[i]) == title) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

bool X11Windows::viewable(unsigned long window) {
  XWindowAttributes attributes;
  XSync(display_, False);
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::pair<int, int> X11Windows::size(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

bool X11Windows::focused(unsigned long window) {
  Window focus = 0;
  int revert = 0;
  XSync(display_, False);
  XGetInputFocus(display_, &focus, &revert);
  // The focus may sit on a child of the top-level window.
  while (focus && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  return false;
}

void X11Windows::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}
