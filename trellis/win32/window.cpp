// Windows: the native window made from a window definition, the frameless window's client area and
// resize bands, the window events reported to the runtime, and the window requests.
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
// clang-format on

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "runtime/placement.hpp"
#include "trellis/config.hpp"
#include "trellis/icon.hpp"
#include "win32/webview2/webview2_host.hpp"

namespace trellis::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"TrellisWindow";
constexpr wchar_t kWebviewParentClass[] = L"TrellisWebviewParent";
constexpr wchar_t kResizeBandClass[] = L"TrellisResizeBand";
constexpr UINT_PTR kFramelessSubclass = 1;

std::map<backend::WindowId, std::unique_ptr<WindowRecord>> g_windows;
backend::WindowId g_last_window_id = 0;
backend::WebviewId g_last_webview_id = 0;
bool g_shutting_down = false;

int physical(double logical, double scale) { return int(std::lround(logical * scale)); }

PhysicalSize client_size(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return {std::uint32_t(std::max<LONG>(client.right - client.left, 0)),
          std::uint32_t(std::max<LONG>(client.bottom - client.top, 0))};
}

PhysicalPosition window_position(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  return {rect.left, rect.top};
}

bool resize_band_active(const WindowRecord& record) {
  return record.frameless_resize && !record.fullscreen && !IsZoomed(record.hwnd) &&
         !IsIconic(record.hwnd);
}

placement::Area work_area_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return {};
  const RECT& r = info.rcWork;
  return {int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
}

// The work area of the monitor that holds most of the window (the nearest one when none does).
placement::Area work_area_of(HWND hwnd) {
  return work_area_of(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

// The thickness of a resizable window's frame on each side but the caption's: what Windows keeps
// outside the monitor when it maximises the window (a frameless window's client area must leave
// it out), and the depth of the invisible borders on Windows 10 and later.
int maximised_frame(HWND hwnd) {
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  static const auto for_dpi = reinterpret_cast<MetricsForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  if (for_dpi != nullptr) {
    const UINT dpi = UINT(std::lround(96 * scale_of(hwnd)));
    return for_dpi(SM_CXSIZEFRAME, dpi) + for_dpi(SM_CXPADDEDBORDER, dpi);
  }
  return GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
}

// Windows 10 and later draw a resizable window's borders invisible, outside its visible frame,
// and resize the window from them; earlier versions draw them thick and visible. The version
// comes from ntdll: GetVersionEx answers 6.2 to a program whose manifest names no versions.
bool version_draws_invisible_borders() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  static const bool invisible = [] {
    const auto get_version = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return get_version != nullptr && get_version(&info) == 0 && info.dwMajorVersion >= 10;
  }();
  return invisible;
}

ResizeEdges resize_edges(const WindowRecord& record) {
  if (!resize_band_active(record)) return {};
  const double scale = scale_of(record.hwnd);
  if (record.invisible_borders) {
    const int border = maximised_frame(record.hwnd);
    return {border, physical(kTopResizeBand, scale), border, border,
            physical(kResizeCorner, scale)};
  }
  const int band = physical(kResizeBand, scale);
  return {band, band, band, band, band};
}

EdgeSet query_autohide_bars(const RECT& monitor) {
  EdgeSet edges = 0;
  for (const UINT edge : {ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM}) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    bar.uEdge = edge;
    bar.rc = monitor;
    if (SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar) != 0) edges |= 1u << edge;
  }
  return edges;
}

// The frame of a window without decorations: no caption, so the client area (and the web view in
// it) reaches the window's top; the left, right and bottom borders stay outside it where the
// system draws them invisible, and no non-client area is left elsewhere. WM_NCHITTEST answers
// the borders and the resize bands.
LRESULT CALLBACK frameless_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                UINT_PTR subclass, DWORD_PTR) {
  switch (message) {
    case WM_NCCALCSIZE: {
      // The window's rectangle in, its client area out.
      RECT* rect = wparam == TRUE ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0]
                                  : reinterpret_cast<RECT*>(lparam);
      const WindowRecord* record = find_window_by_hwnd(hwnd);
      if (IsZoomed(hwnd)) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST), &monitor);
        *rect = maximised_client(*rect, maximised_frame(hwnd), monitor.rcMonitor,
                                 autohide_bar_edges(monitor.rcMonitor));
      } else if (record != nullptr && record->invisible_borders) {
        const int border = maximised_frame(hwnd);
        rect->left += border;
        rect->right -= border;
        rect->bottom -= border;
      }
      return 0;
    }
    case WM_NCHITTEST: {
      const WindowRecord* record = find_window_by_hwnd(hwnd);
      if (record == nullptr) break;
      RECT rect{};
      GetWindowRect(hwnd, &rect);
      return hit_test(GET_X_LPARAM(lparam) - rect.left, GET_Y_LPARAM(lparam) - rect.top,
                      rect.right - rect.left, rect.bottom - rect.top, resize_edges(*record));
    }
    case WM_NCACTIVATE:
      // -1: change the activation without painting a caption that this window does not have.
      return DefSubclassProc(hwnd, message, wparam, -1);
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, frameless_proc, subclass);
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// A resize band over the web view: it asks its top-level window for the hit-test code, so the
// system shows the edge's cursor, and hands presses on it to that window, which starts the resize.
LRESULT CALLBACK resize_band_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  switch (message) {
    case WM_NCHITTEST: {
      const LRESULT code = SendMessageW(root, WM_NCHITTEST, 0, lparam);
      return code >= HTLEFT && code <= HTBOTTOMRIGHT ? code : HTTRANSPARENT;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      return SendMessageW(root, message, wparam, lparam);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK webview_parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The web view paints all of it.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Events of a window are the runtime's only once create_window has handed the window over; the
// placement inside make_window is no change of a window the runtime knows.
void emit(const WindowRecord& record, const WindowEvent& event) {
  if (record.reporting) report(record.id, event);
}

void report_state(WindowRecord& record) {
  const bool maximized = IsZoomed(record.hwnd) != FALSE;
  const bool minimized = IsIconic(record.hwnd) != FALSE;
  if (maximized == record.last_maximized && minimized == record.last_minimized) return;
  record.last_maximized = maximized;
  record.last_minimized = minimized;
  emit(record, window_event::StateChanged{maximized, minimized});
}

bool primary_button_down() {
  const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// Whether a press at `point`, `now`, is the second press of a double press that began with
// `first`, by the system's double-click time and rectangle.
bool second_press(const WindowRecord::DragPress& first, ULONGLONG now, POINT point) {
  return now - first.time <= GetDoubleClickTime() &&
         std::abs(point.x - first.point.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
         std::abs(point.y - first.point.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
}

// A change of the window's state comes before a caption press posted earlier is dispatched: the
// press must not move the window that has changed under it.
void void_posted_drag(WindowRecord& record) { record.drag_void = record.drag_posted; }

// Returns true when the message was answered (with *result), false for the default handling.
bool handle_window_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  WindowRecord* record = find_window_by_hwnd(hwnd);
  if (record == nullptr) return false;
  const backend::WindowId id = record->id;
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const double scale = scale_of(hwnd);
      // The limits are the client area's; the tracking sizes are the window's, borders and all.
      const int border = record->invisible_borders ? maximised_frame(hwnd) : 0;
      if (record->min_size) {
        // On a monitor smaller than the minimum the window may fit the monitor's work area.
        const placement::Extent minimum = placement::effective_minimum(
            {physical(record->min_size->cx, scale), physical(record->min_size->cy, scale)},
            work_area_of(hwnd));
        info->ptMinTrackSize = {minimum.width + 2 * border, minimum.height + border};
      }
      if (record->max_size) {
        info->ptMaxTrackSize = {physical(record->max_size->cx, scale) + 2 * border,
                                physical(record->max_size->cy, scale) + border};
      }
      *result = 0;
      return true;
    }
    case WM_SIZE: {
      report_state(*record);
      record = find_window(id);  // the runtime may have destroyed it
      if (record == nullptr) return true;
      // A minimised window's web view draws nothing and takes no input until it is back.
      if (record->host) show_webview_host(*record->host, wparam != SIZE_MINIMIZED);
      if (wparam == SIZE_MINIMIZED) return true;
      layout_children(*record);
      const PhysicalSize size = client_size(hwnd);
      if (size != record->last_size) {
        record->last_size = size;
        emit(*record, window_event::Resized{size});
      }
      *result = 0;
      return true;
    }
    case WM_MOVE: {
      if (record->host) webview_host_moved(*record->host);
      if (IsIconic(hwnd)) return false;
      const PhysicalPosition position = window_position(hwnd);
      if (record->last_position != position) {
        const bool first = !record->last_position;
        record->last_position = position;
        if (!first) emit(*record, window_event::Moved{position});
      }
      *result = 0;
      return true;
    }
    case WM_CLOSE:
      // The runtime decides, and answers with destroy().
      emit(*record, window_event::CloseRequested{});
      *result = 0;
      return true;
    case WM_ACTIVATE: {
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      emit(*record, window_event::Focused{active});
      record = find_window(id);
      if (active && record != nullptr && record->host) {
        focus_webview_host(*record->host);
        *result = 0;
        return true;
      }
      return false;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      *result = 0;
      return true;
    }
    case WM_ENTERSIZEMOVE:
      record->in_size_move = true;
      return false;
    case WM_EXITSIZEMOVE:
      record->in_size_move = false;
      return false;
    case WM_NCLBUTTONDOWN:
      // The only caption this window has is the one start_dragging posts a press on. Each such
      // press is checked when it is dispatched: the press may have ended while it waited in the
      // queue (a move begun without a held button follows the pointer until the next click), a
      // move or size loop may run already (it dispatches what is queued), or the window may have
      // been maximised or restored under it.
      if (wparam == HTCAPTION) {
        const bool void_press = record->drag_void;
        record->drag_posted = false;
        record->drag_void = false;
        if (void_press || record->in_size_move || !primary_button_down()) {
          *result = 0;
          return true;
        }
      }
      return false;
    case WM_PARENTNOTIFY:
      // A window the web view adds goes on top of its siblings; the bands stay above it.
      if (LOWORD(wparam) == WM_CREATE) layout_children(*record);
      return false;
    case WM_DESTROY:
      if (!g_shutting_down) emit(*record, window_event::Destroyed{});
      record = find_window(id);
      if (record != nullptr && record->host) destroy_webview_host(std::move(record->host));
      return false;
    case WM_NCDESTROY: {
      if (record->icon != nullptr) DestroyIcon(record->icon);
      g_windows.erase(id);
      return false;
    }
  }
  return false;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // The record exists before its window; from here on messages find it by the window.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    const auto id = *static_cast<const backend::WindowId*>(create->lpCreateParams);
    if (WindowRecord* record = find_window(id)) record->hwnd = hwnd;
  }
  LRESULT result = 0;
  bool handled = false;
  guard([&] { handled = handle_window_message(hwnd, message, wparam, lparam, &result); });
  return handled ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

Result<void> register_classes() {
  static bool registered = false;
  if (registered) return {};
  const struct {
    const wchar_t* name;
    WNDPROC proc;
    UINT style;
  } classes[] = {
      {kWindowClass, window_proc, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS},
      {kWebviewParentClass, webview_parent_proc, 0},
      {kResizeBandClass, resize_band_proc, CS_DBLCLKS},
  };
  for (const auto& c : classes) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = c.style;
    window_class.lpfnWndProc = c.proc;
    window_class.hInstance = module_instance();
    window_class.hbrBackground = c.proc == window_proc ? GetSysColorBrush(COLOR_WINDOW) : nullptr;
    window_class.lpszClassName = c.name;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return err("failed to register the window class " + utf8(c.name) + ": error " +
                 std::to_string(GetLastError()));
    }
  }
  registered = true;
  return {};
}

DWORD window_style(const WindowDefinition& definition) {
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (definition.resizable) style |= WS_THICKFRAME;
  if (definition.minimizable) style |= WS_MINIMIZEBOX;
  if (definition.maximizable && definition.resizable) style |= WS_MAXIMIZEBOX;
  return style;
}

DWORD window_ex_style(const WindowDefinition& definition) {
  DWORD style = 0;
  if (definition.always_on_top) style |= WS_EX_TOPMOST;
  if (definition.skip_taskbar) style |= WS_EX_TOOLWINDOW;
  return style;
}

// The outer size of a window whose client area is `width` × `height`.
SIZE outer_size(const WindowRecord& record, int width, int height) {
  if (!record.decorated) {
    const int border = record.invisible_borders ? maximised_frame(record.hwnd) : 0;
    return {width + 2 * border, height + border};
  }
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, DWORD(GetWindowLongPtrW(record.hwnd, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongPtrW(record.hwnd, GWL_EXSTYLE)));
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The first size and place: the definition's size, in the pixels of the monitor the window is on,
// where it fits that monitor's work area; else as much as fits, never below the minimum unless the
// work area is smaller (placement.hpp). Centred on the work area when the definition says so.
// Invisible borders lie outside what a person sees, so the visible window is what is fitted and
// centred, and the borders are added around it.
void place_window(WindowRecord& record, const WindowDefinition& definition) {
  const double scale = scale_of(record.hwnd);
  const int border = !record.decorated && record.invisible_borders ? maximised_frame(record.hwnd)
                                                                   : 0;
  const auto visible = [&](int width, int height) {
    const SIZE outer = outer_size(record, physical(width, scale), physical(height, scale));
    return placement::Extent{int(outer.cx) - 2 * border, int(outer.cy) - border};
  };
  const placement::Extent wanted = visible(definition.width, definition.height);
  placement::Extent minimum{0, 0};
  if (record.min_size) minimum = visible(record.min_size->cx, record.min_size->cy);
  POINT position{};
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  placement::Area work{};
  if (definition.center) {
    work = work_area_of(MonitorFromWindow(record.hwnd, MONITOR_DEFAULTTOPRIMARY));
  } else if (definition.x && definition.y) {
    position = {physical(*definition.x, scale), physical(*definition.y, scale)};
    work = work_area_of(MonitorFromPoint(position, MONITOR_DEFAULTTONEAREST));
  } else {
    flags |= SWP_NOMOVE;
    work = work_area_of(record.hwnd);
  }
  placement::Extent size = placement::fit_size(wanted, minimum, work);
  if (record.max_size) {
    const placement::Extent most = visible(record.max_size->cx, record.max_size->cy);
    size = {std::min(size.width, most.width), std::min(size.height, most.height)};
  }
  if (definition.center) {
    const placement::Point at = placement::centred(work, size);
    position = {at.x, at.y};
  }
  SetWindowPos(record.hwnd, nullptr, position.x - border, position.y, size.width + 2 * border,
               size.height + border, flags);
}

}  // namespace

LRESULT hit_test(int x, int y, int width, int height, const ResizeEdges& edges) {
  if (x < 0 || y < 0 || x >= width || y >= height) return HTNOWHERE;
  const bool left = x < edges.left;
  const bool right = x >= width - edges.right;
  const bool top = y < edges.top;
  const bool bottom = y >= height - edges.bottom;
  if (!left && !right && !top && !bottom) return HTCLIENT;
  // Near a corner, along either of its edges, when both of them resize.
  const bool near_left = edges.left > 0 && x < std::max(edges.left, edges.corner);
  const bool near_right = edges.right > 0 && x >= width - std::max(edges.right, edges.corner);
  const bool near_top = edges.top > 0 && y < std::max(edges.top, edges.corner);
  const bool near_bottom = edges.bottom > 0 && y >= height - std::max(edges.bottom, edges.corner);
  if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
  if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
  if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
  if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  if (left) return HTLEFT;
  return HTRIGHT;
}

RECT maximised_client(const RECT& window, int frame, const RECT& monitor, EdgeSet autohide) {
  RECT client = window;
  InflateRect(&client, -frame, -frame);
  const auto bar_on = [autohide](UINT edge) { return (autohide & (1u << edge)) != 0; };
  if (bar_on(ABE_LEFT) && client.left <= monitor.left) client.left = monitor.left + kAutoHideGap;
  if (bar_on(ABE_TOP) && client.top <= monitor.top) client.top = monitor.top + kAutoHideGap;
  if (bar_on(ABE_RIGHT) && client.right >= monitor.right) {
    client.right = monitor.right - kAutoHideGap;
  }
  if (bar_on(ABE_BOTTOM) && client.bottom >= monitor.bottom) {
    client.bottom = monitor.bottom - kAutoHideGap;
  }
  return client;
}

EdgeSet (*autohide_bar_edges)(const RECT& monitor) = query_autohide_bars;
bool (*invisible_borders_drawn)() = version_draws_invisible_borders;

POINT centred_position(const RECT& work_area, SIZE size) {
  const placement::Point at = placement::centred(
      {int(work_area.left), int(work_area.top), int(work_area.right - work_area.left),
       int(work_area.bottom - work_area.top)},
      {int(size.cx), int(size.cy)});
  return {at.x, at.y};
}

double scale_of(HWND hwnd) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto for_window = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = 0;
  if (for_window != nullptr && hwnd != nullptr) dpi = for_window(hwnd);
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = UINT(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

WindowRecord* find_window(backend::WindowId id) {
  auto it = g_windows.find(id);
  return it == g_windows.end() ? nullptr : it->second.get();
}

WindowRecord* find_window_by_hwnd(HWND hwnd) {
  for (auto& [id, record] : g_windows) {
    if (record->hwnd == hwnd) return record.get();
  }
  return nullptr;
}

WindowRecord* find_window_by_webview(backend::WebviewId webview) {
  for (auto& [id, record] : g_windows) {
    if (record->webview_id == webview) return record.get();
  }
  return nullptr;
}

Result<WindowRecord*> make_window(const WindowDefinition& definition, const IconImage* icon) {
  if (auto registered = register_classes(); !registered) return Err(std::move(registered).error());
  HICON native_icon = nullptr;
  if (icon != nullptr) {
    auto made = make_icon(*icon);
    if (!made) return Err(std::move(made).error());
    native_icon = made.value();
  }
  auto owned = std::make_unique<WindowRecord>();
  WindowRecord& record = *owned;
  record.id = ++g_last_window_id;
  record.webview_id = ++g_last_webview_id;
  record.icon = native_icon;
  record.decorated = definition.decorations;
  record.frameless_resize = definition.resizable && !definition.decorations;
  record.invisible_borders = record.frameless_resize && invisible_borders_drawn();
  record.closable = definition.closable;
  if (definition.min_width || definition.min_height) {
    record.min_size =
        SIZE{LONG(definition.min_width.value_or(0)), LONG(definition.min_height.value_or(0))};
  }
  if (definition.max_width || definition.max_height) {
    record.max_size = SIZE{LONG(definition.max_width.value_or(1 << 20)),
                           LONG(definition.max_height.value_or(1 << 20))};
  }
  // Kept before the window exists: its first messages (WM_GETMINMAXINFO among them) look it up.
  g_windows.emplace(record.id, std::move(owned));

  const std::wstring title = utf16(definition.title);
  // Created at the origin with no size; placed once its monitor, and so its scale, is known.
  HWND hwnd = CreateWindowExW(window_ex_style(definition), kWindowClass, title.c_str(),
                              window_style(definition), CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                              nullptr, module_instance(), &record.id);
  if (hwnd == nullptr) {
    const DWORD error = GetLastError();
    if (native_icon != nullptr) DestroyIcon(native_icon);
    g_windows.erase(record.id);
    return err("failed to create the window: error " + std::to_string(error));
  }
  if (!definition.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_GRAYED);
  if (!definition.decorations) SetWindowSubclass(hwnd, frameless_proc, kFramelessSubclass, 0);
  if (native_icon != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, LPARAM(native_icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, LPARAM(native_icon));
  }
  record.webview_parent =
      CreateWindowExW(0, kWebviewParentClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0,
                      0, hwnd, nullptr, module_instance(), nullptr);
  if (record.webview_parent == nullptr) {
    const DWORD error = GetLastError();
    DestroyWindow(hwnd);
    return err("failed to create the web view's parent window: error " + std::to_string(error));
  }
  if (record.frameless_resize) {
    for (HWND& band : record.bands) {
      band = CreateWindowExW(0, kResizeBandClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, hwnd,
                             nullptr, module_instance(), nullptr);
      if (record.invisible_borders) break;  // the top one: the other edges are borders
    }
  }
  place_window(record, definition);
  record.last_size = client_size(hwnd);
  record.last_position = window_position(hwnd);
  layout_children(record);
  record.reporting = true;
  return &record;
}

void layout_children(WindowRecord& record) {
  RECT client{};
  GetClientRect(record.hwnd, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (record.webview_parent != nullptr) {
    SetWindowPos(record.webview_parent, HWND_BOTTOM, 0, 0, width, height, SWP_NOACTIVATE);
  }
  if (record.host) resize_webview_host(*record.host, RECT{0, 0, width, height});
  if (!record.frameless_resize) return;
  // In client coordinates. With invisible borders only the top edge lies in the client area.
  const ResizeEdges edges = resize_edges(record);
  const int band = edges.top;
  RECT places[4] = {{0, 0, width, band}};
  if (!record.invisible_borders) {
    places[1] = {0, height - band, width, height};
    places[2] = {0, band, band, height - band};
    places[3] = {width - band, band, width, height - band};
  }
  for (int i = 0; i < 4; ++i) {
    if (record.bands[i] == nullptr) continue;
    const RECT& r = places[i];
    const UINT show = band > 0 ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
    SetWindowPos(record.bands[i], HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | show);
  }
}

void show_window(WindowRecord& record, const WindowDefinition& definition) {
  if (!definition.visible) return;
  if (definition.maximized) {
    ShowWindow(record.hwnd, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(record.hwnd, definition.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  }
  if (definition.focus) SetForegroundWindow(record.hwnd);
  UpdateWindow(record.hwnd);
}

void destroy_all_windows() {
  g_shutting_down = true;
  std::vector<HWND> windows;
  for (auto& [id, record] : g_windows) windows.push_back(record->hwnd);
  for (HWND hwnd : windows) DestroyWindow(hwnd);
  g_windows.clear();
}

}  // namespace trellis::win32

namespace trellis::backend {

// Each shows a hidden window, as ShowWindow does with these commands; maximise and restore also
// activate it.
void minimize(WindowId window) {
  if (auto* record = win32::find_window(window)) {
    win32::void_posted_drag(*record);
    ShowWindow(record->hwnd, SW_MINIMIZE);
  }
}

void maximize(WindowId window) {
  if (auto* record = win32::find_window(window)) {
    win32::void_posted_drag(*record);
    ShowWindow(record->hwnd, SW_SHOWMAXIMIZED);
  }
}

void unmaximize(WindowId window) {
  if (auto* record = win32::find_window(window)) {
    win32::void_posted_drag(*record);
    ShowWindow(record->hwnd, SW_RESTORE);
  }
}

void start_dragging(WindowId window) {
  auto* record = win32::find_window(window);
  // A press that has ended already (a quick click) must not start a drag, nor a request that
  // comes while the system's move loop runs: the loop dispatches the page's requests too.
  if (record == nullptr || record->in_size_move || !win32::primary_button_down()) return;
  // One caption press for one press: the page may ask twice (a title bar's own script and the
  // drag-region script).
  if (record->drag_posted && !record->drag_void) return;
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return;
  const ULONGLONG now = GetTickCount64();
  if (record->last_drag_press && win32::second_press(*record->last_drag_press, now, cursor)) {
    // The second press of a double press: a caption does not move on it, and the page toggles
    // maximise; a move loop begun now would still run when the window is maximised. The next
    // press is a first press again.
    record->last_drag_press.reset();
    return;
  }
  // The page's own handling of the press holds the mouse; the system's move loop takes it over
  // when the posted caption press is dispatched, after the request has returned.
  ReleaseCapture();
  if (PostMessageW(record->hwnd, WM_NCLBUTTONDOWN, HTCAPTION,
                   MAKELPARAM(std::int16_t(cursor.x), std::int16_t(cursor.y)))) {
    record->drag_posted = true;
    record->drag_void = false;
    record->last_drag_press = win32::WindowRecord::DragPress{now, cursor};
  }
}

void destroy(WindowId window) {
  if (auto* record = win32::find_window(window)) DestroyWindow(record->hwnd);
}

std::optional<WindowState> window_state(WindowId window) {
  auto* record = win32::find_window(window);
  if (record == nullptr) return std::nullopt;
  HWND hwnd = record->hwnd;
  WindowState state;
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring title(std::size_t(std::max(length, 0)) + 1, L'\0');
  title.resize(std::size_t(GetWindowTextW(hwnd, title.data(), length + 1)));
  state.title = win32::utf8(title);
  state.scale_factor = win32::scale_of(hwnd);
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  state.outer_position = {outer.left, outer.top};
  state.outer_size = {std::uint32_t(outer.right - outer.left),
                      std::uint32_t(outer.bottom - outer.top)};
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  state.inner_position = {origin.x, origin.y};
  state.inner_size = win32::client_size(hwnd);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  state.visible = IsWindowVisible(hwnd) != FALSE;
  state.focused = GetForegroundWindow() == hwnd;
  state.minimized = IsIconic(hwnd) != FALSE;
  state.maximized = IsZoomed(hwnd) != FALSE;
  state.fullscreen = record->fullscreen;
  state.decorated = record->decorated;
  state.resizable = (style & WS_THICKFRAME) != 0;
  state.closable = record->closable;
  state.enabled = IsWindowEnabled(hwnd) != FALSE;
  state.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
  return state;
}

}  // namespace trellis::backend
