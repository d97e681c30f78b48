// Shared state of the GTK/WebKitGTK backend: the loop, the windows it holds and the guard that
// keeps exceptions from unwinding through toolkit C frames. Internal to trellis/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/backend.hpp"

namespace trellis::gtk {

// The press under way on a web view: what gtk_window_begin_move_drag needs to start a caption drag
// from it.
struct Press {
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

struct WindowRecord {
  backend::WindowId id = 0;
  backend::WebviewId webview_id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  backend::WebviewSetup setup;
  bool frameless_resize = false;  // resizable by its edges although the window has no frame
  std::optional<Press> press;
  // The page asked for a caption drag from `press`: it begins once the pointer moves while the
  // press lasts, so a click, or a double press, never hands the pointer to the window manager.
  bool drag_wanted = false;
  // The press whose move or resize the window manager was asked to run: it may run it still.
  std::optional<Press> wm_drag;
  GdkWindowEdge cursor_edge = GDK_WINDOW_EDGE_NORTH_WEST;
  bool cursor_on_edge = false;
  // The resize band under the pointer at its last motion, if any.
  std::optional<GdkWindowEdge> pointer_edge;
  // The page's last hit test (it follows each motion the page sees) found one of its scroll bars
  // under the pointer: a press there is the page's, even in a resize band.
  bool over_scrollbar = false;
  PhysicalSize last_size;
  std::optional<PhysicalPosition> last_position;
  GdkWindowState state = GdkWindowState(0);
};

// Whether the loop is running events now; the runtime's callbacks are set while it runs.
const backend::LoopEvents* loop_events();

// Runs `f`, a call into the runtime from a toolkit callback. Whatever it throws is kept (the first
// one only) and ends the loop; run() rethrows it once the loop has returned. False when `f` threw.
bool guard(const std::function<void()>& f);

// Reports a window event to the runtime, if the loop runs.
void report(backend::WindowId window, const WindowEvent& event);

WindowRecord* find_window(backend::WindowId id);
WindowRecord* find_window_by_view(WebKitWebView* view);
WindowRecord* find_window_by_webview(backend::WebviewId id);

// Drops the caption drag the page asked for and ends the move or resize the window manager may
// still run for the window. Comes before every change of the window's state: the window manager
// ends a move by putting back the size the move began with, and would undo a restore so.
void end_wm_drag(WindowRecord& record);

// Connected after each web view's own draw handler: once the views have not drawn for a moment,
// gives back the memory that drawing and start-up no longer need.
gboolean on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer);

// Parts of create_window, one per file.
std::unique_ptr<WindowRecord> make_window(const WindowDefinition& definition,
                                          const IconImage* icon);
Result<void> attach_webview(WindowRecord& record, const WindowDefinition& definition);
void connect_window_signals(WindowRecord& record);
void forget_window(backend::WindowId id);

// The web context that every web view of this process shares, made on first use with the
// application scheme, the web-process extension and the first web view's data folders. An error
// when the extension is missing.
Result<WebKitWebContext*> web_context(const std::string& app_scheme,
                                      const backend::WebviewSetup& setup);

// Keeps the context's cookies in the web view's data folder (unless it keeps nothing) and takes
// the cookies of the service's frame.
void keep_website_data(WebKitWebContext* context, const backend::WebviewSetup& setup);

// Saves the context's downloads in the download folder, each under a name of its own, and shows
// each saved file in the file manager.
void handle_downloads(WebKitWebContext* context);

// A script for the start of every document: a page of the application's own `origin` in a frame
// stops loading before its own scripts run.
std::string app_page_frame_guard(const std::string& origin);

// Answers a request to the application's own origin from the calling web view's asset server.
void serve_scheme_request(WebKitURISchemeRequest* request);

// Hands a web view's requests for another window to its setup instead of opening one
// (new_window.cpp).
void connect_new_window_requests(WindowRecord& record);

// Loads a web view's first page again when its content process ends, a bounded number of times
// (process_recovery.cpp).
void connect_process_recovery(WindowRecord& record);

// Answers a web view's permission requests: reading the clipboard where the frame's `allow`
// attribute grants it, nothing else (permissions.cpp).
void connect_permissions(WindowRecord& record);
// A script for the start of every document: the clipboard's read functions announce each read to
// the extension.
std::string clipboard_read_script();
// Takes the web-process extension's announcement of a clipboard read. False when the message is
// not one.
bool receive_permission_message(WindowRecord& record, WebKitUserMessage* message);

// Takes a message of the web-process extension (a page's command call) and hands it to the web
// view's IPC callback. False when the message is not one of the bridge's.
bool receive_ipc_message(WindowRecord& record, WebKitUserMessage* message);

}  // namespace trellis::gtk
