// The controller: the web view's own child window inside the host's parent window, following the
// bounds and visibility the host gives it.
#include "standin.hpp"

namespace standin {
namespace {

constexpr wchar_t kViewClass[] = L"StandinWebView2View";
Controller* g_current = nullptr;

RECT rect_of(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

LRESULT CALLBACK view_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    // A page that draws nothing: the runtime's default background colour, white.
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

Controller* current_controller() { return g_current; }

Controller::Controller(HWND parent, Environment* environment)
    : Object("Controller", {{"AllowExternalDrop", TRUE}, {"ShouldDetectMonitorScaleChanges", TRUE}}),
      parent_(parent) {
  WNDCLASSEXW view_class{};
  view_class.cbSize = sizeof view_class;
  view_class.lpfnWndProc = view_proc;
  view_class.hInstance = GetModuleHandleW(nullptr);
  view_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  view_class.lpszClassName = kViewClass;
  RegisterClassExW(&view_class);
  // "Bounds ... relative to the parent HWND"; a new controller starts visible, with empty bounds
  // until the host gives some.
  window_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                            0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The controller's own reference to its web view, let go when it closes.
  webview_ = new WebView(this, environment);
  g_current = this;
}

bool Controller::answers(REFIID riid) const {
  if (IsEqualIID(riid, IID_ICoreWebView2Controller)) return true;
  if (IsEqualIID(riid, IID_ICoreWebView2Controller2)) return runtime_has("ICoreWebView2Controller2", 774);
  if (IsEqualIID(riid, IID_ICoreWebView2Controller3)) return runtime_has("ICoreWebView2Controller3", 864);
  if (IsEqualIID(riid, IID_ICoreWebView2Controller4)) return runtime_has("ICoreWebView2Controller4", 1185);
  return false;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  STANDIN_UI("Controller::get_IsVisible");
  if (visible == nullptr) return E_POINTER;
  *visible = visible_;
  return S_OK;
}

// "Determines whether to show or hide the WebView. If `IsVisible` is set to `FALSE`, the WebView
// is transparent and is not rendered." (put_IsVisible)
HRESULT Controller::put_IsVisible(BOOL visible) {
  STANDIN_UI("Controller::put_IsVisible");
  if (closed_) return E_FAIL;
  visible_ = visible != FALSE;
  ShowWindow(window_, visible_ ? SW_SHOWNA : SW_HIDE);
  emit({{"event", "visible"}, {"visible", visible_}});
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  STANDIN_UI("Controller::get_Bounds");
  if (bounds == nullptr) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

// "The WebView bounds. Bounds are relative to the parent `HWND`." (put_Bounds)
HRESULT Controller::put_Bounds(RECT bounds) {
  STANDIN_UI("Controller::put_Bounds");
  if (closed_) return E_FAIL;
  bounds_ = bounds;
  SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  emit({{"event", "bounds"}, {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* factor) {
  STANDIN_UI("Controller::get_ZoomFactor");
  if (factor == nullptr) return E_POINTER;
  *factor = zoom_;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double factor) {
  STANDIN_UI("Controller::put_ZoomFactor");
  if (factor <= 0) return E_INVALIDARG;
  zoom_ = factor;
  emit({{"event", "zoom"}, {"factor", factor}});
  return S_OK;
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double factor) {
  STANDIN_UI("Controller::SetBoundsAndZoomFactor");
  if (const HRESULT r = put_ZoomFactor(factor); FAILED(r)) return r;
  return put_Bounds(bounds);
}

// "Moves focus into WebView. WebView gets focus and focus is set to correspondent element in the
// page hosted in the WebView." (MoveFocus)
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  STANDIN_UI("Controller::MoveFocus");
  if (closed_) return E_FAIL;
  SetFocus(window_);
  emit({{"event", "focus"}, {"reason", int(reason)}});
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
  STANDIN_UI("Controller::get_ParentWindow");
  if (parent == nullptr) return E_POINTER;
  *parent = parent_;
  return S_OK;
}

// "Sets the parent window for the WebView. This causes the WebView to re-parent the main WebView
// window to the newly provided window." (put_ParentWindow)
HRESULT Controller::put_ParentWindow(HWND parent) {
  STANDIN_UI("Controller::put_ParentWindow");
  if (closed_) return E_FAIL;
  parent_ = parent;
  SetParent(window_, parent);
  return S_OK;
}

// "This is a notification separate from `Bounds` that tells WebView that the main WebView parent
// (or any ancestor) `HWND` moved." (NotifyParentWindowPositionChanged)
HRESULT Controller::NotifyParentWindowPositionChanged() {
  STANDIN_UI("Controller::NotifyParentWindowPositionChanged");
  ++position_notices_;
  emit({{"event", "parent-moved"}, {"count", position_notices_}});
  return S_OK;
}

// "After running `Close`, most methods will fail and event handlers stop running. Specifically,
// the WebView releases the associated references to any associated event handlers when `Close`
// is run." ... "`Close` is synchronous" (Close)
HRESULT Controller::Close() {
  STANDIN_UI("Controller::Close");
  shut(false);
  return S_OK;
}

// "`Close` is implicitly run when the `CoreWebView2Controller` loses the final reference and is
// destructed." (Close)
void Controller::ended() { shut(true); }

void Controller::shut(bool implicitly) {
  if (closed_) return;
  closed_ = true;
  events_.clear();
  webview_->close();
  if (IsWindow(window_)) DestroyWindow(window_);
  if (g_current == this) g_current = nullptr;
  emit({{"event", "closed"}, {"implicitly", implicitly}});
  webview_->release();
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
  STANDIN_UI("Controller::get_CoreWebView2");
  if (webview == nullptr) return E_POINTER;
  if (closed_) return E_FAIL;
  webview_->add_ref();
  *webview = webview_->com();
  return S_OK;
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
  STANDIN_UI("Controller2::get_DefaultBackgroundColor");
  if (color == nullptr) return E_POINTER;
  *color = background_;
  return S_OK;
}

// "Only fully opaque or fully transparent colors are supported ... E_INVALIDARG" for the rest
// (put_DefaultBackgroundColor).
HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  STANDIN_UI("Controller2::put_DefaultBackgroundColor");
  if (color.A != 0 && color.A != 255) return E_INVALIDARG;
  background_ = color;
  emit({{"event", "background"}, {"rgba", {color.R, color.G, color.B, color.A}}});
  return S_OK;
}

}  // namespace standin

// Used by the driver's "state": the real windows, read back from the system.
namespace standin {
Json window_state() {
  Json state = Json::object();
  Controller* controller = current_controller();
  if (controller == nullptr) return state;
  HWND view = controller->window();
  HWND parent = controller->parent();
  HWND root = GetAncestor(parent, GA_ROOT);
  RECT parent_client{};
  GetClientRect(parent, &parent_client);
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  RECT root_client{};
  GetClientRect(root, &root_client);
  POINT root_origin{0, 0};
  ClientToScreen(root, &root_origin);
  const RECT view_rect = IsWindow(view) ? rect_of(view) : RECT{};
  state["window"] = {{"iconic", IsIconic(root) != FALSE},
                     {"zoomed", IsZoomed(root) != FALSE},
                     {"visible", IsWindowVisible(root) != FALSE},
                     {"client", {root_origin.x, root_origin.y, root_origin.x + root_client.right,
                                 root_origin.y + root_client.bottom}}};
  state["parent"] = {{"client", {origin.x, origin.y, origin.x + parent_client.right,
                                 origin.y + parent_client.bottom}}};
  state["view"] = {{"exists", IsWindow(view) != FALSE},
                   {"visible", IsWindowVisible(view) != FALSE},
                   {"is_child", IsChild(parent, view) != FALSE},
                   {"rect", {view_rect.left, view_rect.top, view_rect.right, view_rect.bottom}}};
  const RECT bounds = controller->bounds();
  state["controller"] = {{"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}},
                         {"visible", controller->visible()},
                         {"parent_moves", controller->position_notices()}};
  if (controller->webview() != nullptr) state["webview"] = controller->webview()->state();
  return state;
}
}  // namespace standin
