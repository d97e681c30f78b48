// GTK and WebKitGTK version details and measured quirks.
#include "compat.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>

namespace trellis::gtk::compat {

bool pointer_button_held(GdkWindow* window, guint button, gint& root_x, gint& root_y) {
  // GDK has mask bits only for buttons 1 to 5, so this check also keeps the shift below in range.
  if (window == nullptr || button == 0 || button > 5) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  GdkModifierType mask = GdkModifierType(0);
  // The position is taken over the root window, so root_x and root_y are screen coordinates
  // whichever window was passed.
  gdk_window_get_device_position(gdk_screen_get_root_window(gdk_window_get_screen(window)), pointer,
                                 &root_x, &root_y, &mask);
  // For example, button 3 gives GDK_BUTTON1_MASK << 2, which is GDK_BUTTON3_MASK.
  const unsigned held = GDK_BUTTON1_MASK << (button - 1);
  return (unsigned(mask) & held) != 0;
}

void cancel_wm_drag(GdkWindow* toplevel) {
  if (toplevel == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(toplevel);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  // The request GTK sends to begin the drag, with the cancelling action. It goes out on GTK's own
  // connection, so the window manager sees it after every request made before it (the drag's
  // beginning among them) and before every request made after it (a change of state).
  constexpr long kMoveResizeCancel = 11;
  // Zero-initialised, so the fields left unset (l[0], l[1] and l[3]) go out as 0.
  XClientMessageEvent message{};
  message.type = ClientMessage;
  message.window = GDK_WINDOW_XID(toplevel);
  message.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  message.format = 32;
  message.data.l[2] = kMoveResizeCancel;
  message.data.l[4] = 1;  // from an application
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // The message is sent to the root window with both substructure masks, where the window manager
  // listens for client messages of this kind.
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(toplevel))),
             False, SubstructureRedirectMask | SubstructureNotifyMask,
             reinterpret_cast<XEvent*>(&message));
}

GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int width, int height) {
  // rgba must hold at least width × height × 4 bytes; a width of 10 gives a rowstride of 40. The
  // bytes copy the pixels, so the caller's span need not outlive the pixbuf.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  // The switch covers all eight edges, so this line is reached only for values outside them.
  return "default";
}

void set_response_headers(WebKitURISchemeResponse* response, int status,
                          std::string_view content_type,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  const std::string type(content_type);
  // An empty content type leaves the response's type unset and adds no header for it.
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // libsoup 3 takes ownership of the headers given to the response.
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    // The comparison ignores case, so a caller's "content-type" header counts as present and the
    // content_type argument is not added a second time.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  }
  if (!has_type && !type.empty()) soup_message_headers_replace(soup, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup);
}

void evaluate_script(WebKitWebView* view, const std::string& script) {
  // No cancellable and no callback are passed, so the script's result and any error are dropped.
  // The explicit length means the script is not read up to a terminating NUL.
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace trellis::gtk::compat
