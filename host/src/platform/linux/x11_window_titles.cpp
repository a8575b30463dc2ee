#include "platform/linux/x11_window_titles.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kavro {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Enough for any desktop's window list; a longer one is read up to here.
constexpr std::uint32_t kMaxWindows = 4096;
constexpr std::uint32_t kMaxTitleWords = 1024;  // 4 KiB: far past a title that can qualify

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, std::uint32_t words) {
  return Reply<xcb_get_property_reply_t>(
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, words), nullptr));
}

std::vector<xcb_window_t> top_level_windows(xcb_connection_t* connection, xcb_window_t root) {
  const auto listed = property(connection, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, kMaxWindows);
  if (listed && listed->format == 32 && xcb_get_property_value_length(listed.get()) > 0) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(listed.get()));
    return {ids, ids + xcb_get_property_value_length(listed.get()) / 4};
  }
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (!tree) return {};
  const auto* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

std::string text_of(const Reply<xcb_get_property_reply_t>& reply) {
  if (!reply || reply->format != 8) return "";
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

}  // namespace

std::vector<std::string> read_window_titles(std::span<const std::int64_t> pids, const char* display) {
  if (pids.empty()) return {};
  int screen_number = 0;
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display, &screen_number));
  if (xcb_connection_has_error(connection.get())) return {};
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return {};

  xcb_connection_t* c = connection.get();
  const xcb_atom_t wm_pid = atom(c, "_NET_WM_PID");
  const xcb_atom_t net_name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  std::vector<std::string> titles;
  for (const xcb_window_t window : top_level_windows(c, screens.data->root)) {
    const auto owner = property(c, window, wm_pid, XCB_ATOM_CARDINAL, 1);
    if (!owner || owner->format != 32 || xcb_get_property_value_length(owner.get()) != 4) continue;
    const auto pid = static_cast<std::int64_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())));
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) continue;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    std::string title = text_of(property(c, window, net_name, utf8, kMaxTitleWords));
    if (title.empty())
      title = text_of(property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTitleWords));
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

}  // namespace kavro
