// The seam between the runtime and its platform backend. Exactly one backend is linked into a
// program (trellis/gtk for the real window, trellis/null for tests); there is no virtual
// interface. Every function is called on the event-loop thread unless its comment says otherwise,
// and every callback the backend makes (LoopEvents, WebviewSetup::serve, WebviewSetup::on_ipc) is
// made on that thread.
//
// Panics: runtime callbacks may throw trellis::PanicPayload (and, in principle, anything). No
// exception may unwind through toolkit C frames: the backend catches whatever a callback throws
// in every signal handler, idle or timeout it registers, stops the loop, and rethrows the first
// caught exception from run() after the loop has returned (later ones are dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/assets.hpp"
#include "trellis/event.hpp"
#include "trellis/result.hpp"

namespace trellis {
struct WindowDefinition;
struct IconImage;
}  // namespace trellis

namespace trellis::backend {

using WindowId = std::uint64_t;   // never 0, never reused within a process
using WebviewId = std::uint64_t;  // never 0, never reused within a process

// One page call as the transport received it.
struct IpcRequest {
  // The URL of the document that made the call, as the engine reports it, and whether that
  // document's origin is opaque (a sandboxed frame without allow-same-origin, a data: URL). Never
  // taken from anything the page wrote: the runtime decides the caller's origin from these alone.
  // A document with an opaque origin is never the local page and fits no grant by its URL.
  std::string frame_url;
  bool opaque_origin = false;
  // Whether that document sits in a child frame rather than being the web view's top document, as
  // the engine reports the frame. A page of the application's own origin is the local page only as
  // the top document: a copy of it that another page frames fits no grant.
  bool child_frame = false;
  std::string command;  // the command key as the page sent it
  std::string payload;  // the arguments as JSON text ("" when the page sent none)
  // The headers as the JSON text of an object of names and values ("" when the page sent none).
  // The runtime reads them only once the call has been admitted.
  std::string headers;
  std::uint32_t callback = 0;  // the page's callback ids, 0 when the transport has none
  std::uint32_t error = 0;
  // Answers the call: ok → the page's promise resolves with the JSON value `json`; !ok → it
  // rejects with it (a JSON string for error texts). The runtime calls it exactly once, possibly
  // from another thread; the backend carries the answer to the page on the loop thread and drops
  // it when the web view is gone.
  std::function<void(bool ok, std::string json)> reply;
};

struct WebviewSetup {
  std::string label;
  std::string url;     // the first page, absolute (app_origin() + "/index.html")
  std::string origin;  // the application's own origin, app_origin()
  // Injected at document start into every frame, in this order, after the backend's own transport
  // bootstrap (which defines window.__TRELLIS_INTERNALS__ with invoke, transformCallback,
  // unregisterCallback and runCallback).
  std::vector<std::string> init_scripts;
  // Answers every request to `origin`; the backend sends status, headers and body as given
  // (Content-Type also as a header).
  std::function<AssetResponse(std::string_view url)> serve;
  std::function<void(IpcRequest)> on_ipc;
  // A page asked for another window (a script, a link or form aimed at a new window, a middle
  // click, the context menu) at `url`. The web view never opens one: `admits_new_window` says
  // whether the URL would go to the system's handler, and `open_new_window` hands it there when
  // it is admitted and does nothing otherwise.
  std::function<bool(std::string_view url)> admits_new_window;
  std::function<void(std::string_view url)> open_new_window;
  // Where the web view keeps its browsing data (cookies, storage, cache): folders named after the
  // application's identifier under the XDG data and cache homes, or the window's own data
  // directory. Empty: the engine's default. `ephemeral` (incognito): nothing is kept.
  std::string data_directory;
  std::string cache_directory;
  bool ephemeral = false;
};

struct WindowHandles {
  WindowId window = 0;
  WebviewId webview = 0;  // the window's web view; it bears WebviewSetup::label
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// What the toolkit can tell about a window right now.
struct WindowState {
  std::string title;
  PhysicalPosition inner_position;
  PhysicalSize inner_size;
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;  // the window manager's view; the runtime keeps its own flag
  bool fullscreen = false;
  bool decorated = false;
  bool resizable = false;
  bool closable = false;
  bool enabled = false;
  bool always_on_top = false;
  std::optional<std::string> theme;  // "light" or "dark" when known
};

struct LoopEvents {
  // Once, before the loop takes its first event.
  std::function<void()> ready;
  // Resized (only real changes), Moved, CloseRequested (the backend never closes a window by
  // itself: the runtime answers with destroy()), Destroyed (also after destroy()),
  // StateChanged (after the change, with the new state), Focused.
  std::function<void(WindowId, const WindowEvent&)> window_event;
};

// Any thread. The application's own origin as this backend's engine serves it, without a trailing
// "/": "trellis://localhost" where the engine takes a scheme of the application's own.
std::string_view app_origin();

// Creates the toolkit runtime on the calling thread and records that thread as the event-loop
// thread. An error when the toolkit cannot start (no display). May be called again in the same
// process; later calls keep the first loop thread's toolkit and succeed.
Result<void> init();

// Any thread. Whether the calling thread is the event-loop thread.
bool is_loop_thread();

// Any thread. Queues `task` to run on the loop thread; false (task dropped) once the loop takes no
// more tasks (it has ended, or is ending).
bool post(std::function<void()> task);

// Runs the loop until request_exit(); returns the exit code. Rethrows a callback's exception
// after the loop has stopped (see the top of this file).
int run(const LoopEvents& events);

// Ends the loop with `code` once the current event has been handled. Any thread.
void request_exit(int code);

// Releases what the remaining windows and web views hold, after the exit event; no events follow.
void shutdown();

// Creates the window (hidden parts of the definition the toolkit cannot express are ignored)
// with its web view, loads setup.url, and shows it when the definition says so. `icon` may be null.
Result<WindowHandles> create_window(const WindowDefinition& definition, const IconImage* icon,
                                    WebviewSetup setup);

// Window requests. A window the backend no longer has is ignored.
void minimize(WindowId window);
void maximize(WindowId window);
void unmaximize(WindowId window);
// Starts a caption drag with the press under way; does nothing when no press is under way.
void start_dragging(WindowId window);
void destroy(WindowId window);
void eval(WebviewId webview, std::string script);

std::optional<WindowState> window_state(WindowId window);
std::vector<Monitor> monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> current_monitor(WindowId window);
std::optional<PhysicalPosition> cursor_position();

// Hands `uri` to the system's default handler (GIO, no shell). The error says why it failed.
Result<void> open_uri(std::string_view uri);
// Shows the items in the file manager (org.freedesktop.FileManager1.ShowItems), or opens the
// folder of the first item when that service is missing.
Result<void> reveal_items(std::span<const std::string> paths);

}  // namespace trellis::backend
