// Shared state of the Win32 backend: the windows it holds, the guard that keeps exceptions out of
// window procedures, and the pieces of window creation that tests reach without a web view.
// Internal to trellis/win32.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shtypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/backend.hpp"
#include "win32/webview2/webview2_host.hpp"

namespace trellis::win32 {

// Window messages of our own.
constexpr UINT kRunTasksMessage = WM_APP + 1;  // to the loop window: run the queued tasks

struct WindowRecord {
  backend::WindowId id = 0;
  backend::WebviewId webview_id = 0;
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  HWND webview_parent =
      nullptr;  // the child window that holds the web view, filling the client area
  // Thin child windows along the edges that carry the resize bands over the web view, which
  // would otherwise take every press there: top, bottom, left, right. With invisible borders only
  // the top one is made: the other edges resize from the borders outside the client area.
  HWND bands[4] = {};
  std::unique_ptr<WebviewHost> host;
  bool decorated = true;
  bool frameless_resize = false;  // resizable by its edges although the window has no frame
  // The frameless window keeps the system frame's left, right and bottom borders outside its
  // client area, which Windows 10 and later draw invisible and resize the window from; only the
  // caption is the client area's. Without them every edge is a band inside the client area.
  bool invisible_borders = false;
  bool closable = true;
  bool fullscreen = false;
  // In logical pixels, as the definition gives them.
  std::optional<SIZE> min_size;
  std::optional<SIZE> max_size;
  // What was last reported, so only real changes become events.
  PhysicalSize last_size;
  std::optional<PhysicalPosition> last_position;
  bool last_maximized = false;
  bool last_minimized = false;
  bool reporting = false;  // events reach the runtime (from the end of make_window on)
  // A caption press posted by start_dragging, not yet dispatched.
  bool drag_posted = false;
  // The posted caption press must start no move: the window was maximised, restored or
  // minimised after it was posted.
  bool drag_void = false;
  // The system's move or size loop runs (from WM_ENTERSIZEMOVE to WM_EXITSIZEMOVE).
  bool in_size_move = false;
  // When and where the last press that start_dragging posted a caption press for was asked for:
  // the next press within the system's double-click time and rectangle is its second press.
  struct DragPress {
    ULONGLONG time = 0;
    POINT point{};
  };
  std::optional<DragPress> last_drag_press;
};

// --- loop (app.cpp) ---

// The runtime's callbacks while the loop runs; null otherwise.
const backend::LoopEvents* loop_events();

// Runs `f`, a call into the runtime from a window procedure or another system callback. Whatever it
// throws is kept (the first one only) and ends the loop; run() rethrows it once the loop has
// returned. False when `f` threw.
bool guard(const std::function<void()>& f) noexcept;

// Reports a window event to the runtime, if the loop runs and nothing has failed yet.
void report(backend::WindowId window, const WindowEvent& event);

// The module that holds our window classes.
HINSTANCE module_instance();

// --- windows (window.cpp) ---

WindowRecord* find_window(backend::WindowId id);
WindowRecord* find_window_by_hwnd(HWND hwnd);
WindowRecord* find_window_by_webview(backend::WebviewId id);

// The native window of a definition, made without a web view: class, styles, size limits, icon,
// centring. Not shown yet. Tests use it to reach the window without a WebView2 runtime.
Result<WindowRecord*> make_window(const WindowDefinition& definition, const IconImage* icon);
// Shows the window as the definition says (visible, focused, maximised).
void show_window(WindowRecord& record, const WindowDefinition& definition);
// Puts the web view host and the resize bands where the window's client area now is.
void layout_children(WindowRecord& record);
// Destroys every remaining window without reporting events.
void destroy_all_windows();

// How far inside each edge of a frameless window without invisible borders a press starts a
// resize, in logical pixels.
constexpr int kResizeBand = 8;
// With invisible borders: how far down from the top a press on the caption starts a resize (the
// top has no border), and how far along each edge from a corner the corner's handle reaches, in
// logical pixels. 4 leaves a 32-pixel title bar's 22-pixel buttons, centred in it, whole.
constexpr int kTopResizeBand = 4;
constexpr int kResizeCorner = 16;

// Where a press on a frameless window resizes it, in physical pixels measured inward from each
// of the window's outer edges (the borders outside the client area included); 0 on an edge that
// does not resize. `corner`: how far from a corner, along either edge, the corner's handle
// reaches (never less than the edge's own depth).
struct ResizeEdges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int corner = 0;
};

// The hit-test code for the point (x, y), relative to the window's top-left corner, of a
// `width` × `height` window: one of the HT* edge and corner codes where `edges` resize it,
// HTCLIENT elsewhere inside, HTNOWHERE outside.
LRESULT hit_test(int x, int y, int width, int height, const ResizeEdges& edges);

// How many pixels a maximised window leaves free on an edge of its monitor where an auto-hide
// app bar (the taskbar) waits: a window that covers the whole monitor counts as a full-screen
// one, and the bar would never come up over it.
constexpr int kAutoHideGap = 2;
// One bit per ABE_* edge (1 << ABE_BOTTOM ...).
using EdgeSet = unsigned;
// The client area of a maximised frameless window: the window rectangle less the frame that the
// system keeps outside the monitor on every side, less kAutoHideGap on each edge in `autohide`
// that reaches the monitor's edge.
RECT maximised_client(const RECT& window, int frame, const RECT& monitor, EdgeSet autohide);
// Whether the system draws a resizable window's borders invisible, outside its visible frame
// (Windows 10 and later), which decides where a frameless window's edges resize it. Read once
// from the system's version. Replaceable, for tests: Wine names an older version by default.
extern bool (*invisible_borders_drawn)();
// The edges of a monitor where the system reports an auto-hide app bar
// (SHAppBarMessage(ABM_GETAUTOHIDEBAREX) for each edge). Replaceable, for tests: Wine has none.
extern EdgeSet (*autohide_bar_edges)(const RECT& monitor);

// The top-left corner that centres a `size` window on `work_area`, kept inside the work area's
// top-left when the window is larger than it.
POINT centred_position(const RECT& work_area, SIZE size);

// The bitmaps of a native icon made from straight-alpha RGBA pixels: the colour image as top-down
// BGRA rows and the AND mask (a set bit is transparent), rows padded to 16 bits.
struct IconBitmaps {
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask;
  int mask_stride = 0;
};
IconBitmaps icon_bitmaps(std::span<const std::uint8_t> rgba, int width, int height);
// The native icon of an image; an error when the image breaks its invariant or the system refuses.
Result<HICON> make_icon(const IconImage& image);

// The window's DPI scale (1.0 at 96 DPI).
double scale_of(HWND hwnd);

// --- system (system.cpp) ---

// What open_uri hands to the shell: the URL re-written so that nothing in it can end a
// command-line argument, and its scheme, whose registered handler alone opens it.
struct ShellOpen {
  std::wstring url;
  std::wstring scheme;
};
// Refuses whatever is not an absolute URL of a registered URL protocol (paths, programs, drive
// letters, file: URLs). `registered` says whether a scheme is a registered URL protocol.
Result<ShellOpen> shell_open_target(std::string_view uri,
                                    const std::function<bool(std::wstring_view)>& registered);
// Whether HKEY_CLASSES_ROOT\<scheme> declares itself a URL protocol.
bool is_registered_url_protocol(std::wstring_view scheme);
// What open_uri asks ShellExecuteExW for: the URL as the file to open, and no class, so that the
// shell resolves the scheme's handler as it does for the user (their choice of default program).
SHELLEXECUTEINFOW shell_execute_info(const ShellOpen& target);

// An item ID list of the shell's namespace, freed with ILFree.
struct FreeIdList {
  void operator()(ITEMIDLIST_ABSOLUTE* list) const;
};
using IdList = std::unique_ptr<ITEMIDLIST_ABSOLUTE, FreeIdList>;

// The items of one Explorer window: the folder, and the items to select in it (each a full list
// whose last ID is the item's within the folder).
struct RevealFolder {
  IdList folder;
  std::vector<IdList> items;
};
// The Explorer windows that reveal_items opens for `paths` (UTF-8), one per folder in the order
// of first appearance, the items of each in the order given. Refuses what native_path::local_item
// refuses, an item the shell does not find, and items of more than backend::kMaxRevealFolders
// folders. A drive root is shown among the drives of This PC.
Result<std::vector<RevealFolder>> reveal_plan(std::span<const std::string> paths);

// UTF-8 (ours) to UTF-16 (the system's) and back.
std::wstring utf16(std::string_view text);
std::string utf8(std::wstring_view text);

// --- the dialog of a missing WebView2 runtime (error_dialog.cpp) ---

// The download page of the WebView2 runtime, which the dialog links to.
inline constexpr std::string_view kWebview2DownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Shows the error dialog that says no WebView2 runtime was found, with the download link (opened
// through open_uri when clicked), and returns once it has been dismissed.
void show_missing_runtime_dialog();

}  // namespace trellis::win32
