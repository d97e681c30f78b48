// GTK and WebKitGTK details that depend on the toolkit's version or on quirks measured on it, kept
// in one place so the rest of the backend reads plainly.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellis::gtk::compat {

// Whether mouse `button` (1 = primary) is held down right now, as the X server sees the pointer
// over `window`, and where the pointer is on the screen (`root_x`, `root_y`). A move drag begun
// without a held button makes the window follow the pointer until the next click (and swallows
// that click), so every drag checks this first.
bool pointer_button_held(GdkWindow* window, guint button, gint& root_x, gint& root_y);

// Ends the move or resize that the window manager runs for `toplevel` after a begin_*_drag, if it
// still runs one; puts the window back where that move began. Nothing where no drag runs, and
// nothing outside X11.
void cancel_wm_drag(GdkWindow* toplevel);

// A pixbuf holding a copy of straight-alpha RGBA pixels, `width` × `height`, rows unpadded.
GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int width, int height);

// The cursor name that shows a resize from `edge`.
const char* resize_cursor_name(GdkWindowEdge edge);

// Sets the response's status and headers. `Content-Type` goes in as a header too: the content type
// alone does not reach the page's view of the headers.
void set_response_headers(WebKitURISchemeResponse* response, int status,
                          std::string_view content_type,
                          const std::vector<std::pair<std::string, std::string>>& headers);

// Runs `script` in the view's main frame, in the page's own world, ignoring its value.
void evaluate_script(WebKitWebView* view, const std::string& script);

}  // namespace trellis::gtk::compat
