// Windows: the GtkWindow made from a window definition, the resize band of frameless windows, the
// window events reported to the runtime, and the window requests.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "compat.hpp"
#include "gtk_backend.hpp"
#include "runtime/placement.hpp"
#include "trellis/config.hpp"
#include "trellis/icon.hpp"

namespace trellis::gtk {
namespace {

// How far inside each edge of a frameless window a press starts a resize.
constexpr double kResizeBand = 8;

std::map<backend::WindowId, std::unique_ptr<WindowRecord>> g_windows;
backend::WindowId g_last_window_id = 0;
backend::WebviewId g_last_webview_id = 0;
bool g_shutting_down = false;

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

PhysicalSize physical(int width, int height, int scale) {
  return {std::uint32_t(std::max(width, 0) * scale), std::uint32_t(std::max(height, 0) * scale)};
}

bool resize_band_active(const WindowRecord& record) {
  const auto blocking = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                        GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED;
  return record.frameless_resize && (record.state & blocking) == 0;
}

// The edge whose band holds the point (x, y) of a `width` × `height` area, if any.
std::optional<GdkWindowEdge> edge_at(double x, double y, int width, int height) {
  const bool left = x < kResizeBand;
  const bool right = x >= width - kResizeBand;
  const bool top = y < kResizeBand;
  const bool bottom = y >= height - kResizeBand;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

std::optional<GdkWindowEdge> edge_under(WindowRecord& record, GtkWidget* widget, double x,
                                        double y) {
  if (!resize_band_active(record)) return std::nullopt;
  return edge_at(x, y, gtk_widget_get_allocated_width(widget),
                 gtk_widget_get_allocated_height(widget));
}

GdkDevice* pointer_of(GdkWindow* gdk_window) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// The band's cursor is the pointer device's own on the view's window: WebKit puts the page's
// cursor on that window (for every motion the page sees, the bands' included), and a device's
// cursor comes before the window's.
void show_edge_cursor(WindowRecord& record, GtkWidget* widget, std::optional<GdkWindowEdge> edge) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  GdkDevice* pointer = pointer_of(gdk_window);
  if (pointer == nullptr) return;
  if (!edge) {
    if (record.cursor_on_edge) gdk_window_set_device_cursor(gdk_window, pointer, nullptr);
    record.cursor_on_edge = false;
    return;
  }
  if (record.cursor_on_edge && record.cursor_edge == *edge) return;
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window),
                                               compat::resize_cursor_name(*edge));
  gdk_window_set_device_cursor(gdk_window, pointer, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
  record.cursor_on_edge = true;
  record.cursor_edge = *edge;
}

// The band under the pointer resizes unless the page has a scroll bar there.
std::optional<GdkWindowEdge> band_for_press(const WindowRecord& record,
                                           std::optional<GdkWindowEdge> edge) {
  return record.over_scrollbar ? std::nullopt : edge;
}

// Hands the press under way to the window manager, which moves the window with the pointer until
// the button comes up.
void begin_move_drag(WindowRecord& record) {
  const Press press = *record.press;
  record.press.reset();
  record.drag_wanted = false;
  record.wm_drag = press;
  gtk_window_begin_move_drag(record.window, int(press.button), press.root_x, press.root_y,
                             press.time);
}

// Connected before the web view's own handler, so a press in the resize band never reaches the
// page, and every other press is recorded for a caption drag the page may ask for.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const bool single = event->type == GDK_BUTTON_PRESS;
  if (single) {
    record->press = Press{event->button, int(std::lround(event->x_root)),
                          int(std::lround(event->y_root)), event->time};
    record->drag_wanted = false;
  }
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto edge = band_for_press(*record, edge_under(*record, widget, event->x, event->y));
  if (!edge) return FALSE;
  if (single) {
    record->wm_drag = Press{event->button, int(std::lround(event->x_root)),
                            int(std::lround(event->y_root)), event->time};
    gtk_window_begin_resize_drag(record->window, *edge, int(event->button),
                                 int(std::lround(event->x_root)), int(std::lround(event->y_root)),
                                 event->time);
    record->press.reset();
  }
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (record->press && record->press->button == event->button) {
    record->press.reset();
    record->drag_wanted = false;
  }
  // The window manager takes the pointer when it begins a drag, so a release that reaches the view
  // came before that: the drag would begin with the button up, follow the pointer until the next
  // click and swallow that click. GTK's own cancel for this names the view's window, which the
  // window manager does not know; the toplevel's is sent here.
  if (record->wm_drag && record->wm_drag->button == event->button) end_wm_drag(*record);
  return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (record->drag_wanted && record->press &&
      (event->state & (GDK_BUTTON1_MASK << (record->press->button - 1))) != 0 &&
      gtk_drag_check_threshold(widget, record->press->root_x, record->press->root_y,
                               int(std::lround(event->x_root)), int(std::lround(event->y_root)))) {
    begin_move_drag(*record);
    return TRUE;
  }
  const auto buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
  // While a button is held the page owns the pointer (a text selection, a drag inside the page).
  if ((event->state & buttons) != 0) return FALSE;
  record->pointer_edge = edge_under(*record, widget, event->x, event->y);
  show_edge_cursor(*record, widget, band_for_press(*record, record->pointer_edge));
  // The page sees the motion in the bands too: its hit test says whether a scroll bar of its own
  // lies under the pointer (on_mouse_target).
  return FALSE;
}

gboolean on_leave(GtkWidget* widget, GdkEventCrossing*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->pointer_edge.reset();
  show_edge_cursor(*record, widget, std::nullopt);
  return FALSE;
}

// The page's hit test of the point under the pointer, after each motion that changes it.
void on_mouse_target(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->over_scrollbar = webkit_hit_test_result_context_is_scrollbar(hit) != FALSE;
  if (record->pointer_edge || record->cursor_on_edge) {
    show_edge_cursor(*record, GTK_WIDGET(view), band_for_press(*record, record->pointer_edge));
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  report(static_cast<WindowRecord*>(data)->id, window_event::CloseRequested{});
  return TRUE;  // the runtime decides, and answers with destroy()
}

void on_destroy(GtkWidget*, gpointer data) {
  const backend::WindowId id = static_cast<WindowRecord*>(data)->id;
  if (!g_shutting_down) report(id, window_event::Destroyed{});
  forget_window(id);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalSize size = physical(event->width, event->height, scale);
  const PhysicalPosition position{event->x * scale, event->y * scale};
  const backend::WindowId id = record->id;
  if (size != record->last_size) {
    record->last_size = size;
    report(id, window_event::Resized{size});
  }
  // The record may be gone once the runtime has seen the resize.
  record = find_window(id);
  if (record != nullptr && record->last_position != position) {
    const bool first = !record->last_position;
    record->last_position = position;
    if (!first) report(id, window_event::Moved{position});
  }
  return FALSE;
}

// Connected after GTK's own handler, which is what updates gtk_window_is_maximized.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->state = event->new_window_state;
  const auto watched = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED;
  if ((event->changed_mask & watched) != 0) {
    if (resize_band_active(*record) == false && record->view != nullptr) {
      show_edge_cursor(*record, GTK_WIDGET(record->view), std::nullopt);
    }
    report(record->id,
           window_event::StateChanged{(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                                      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0});
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  report(static_cast<WindowRecord*>(data)->id, window_event::Focused{true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  report(static_cast<WindowRecord*>(data)->id, window_event::Focused{false});
  return FALSE;
}

// The size limits as geometry hints; the minimum gives way to a work area smaller than it.
void apply_size_limits(GtkWindow* window, const WindowDefinition& definition,
                       const placement::Area& work) {
  GdkGeometry geometry{};
  int hints = 0;
  if (definition.min_width || definition.min_height) {
    const placement::Extent minimum = placement::effective_minimum(
        {int(definition.min_width.value_or(0)), int(definition.min_height.value_or(0))}, work);
    geometry.min_width = minimum.width;
    geometry.min_height = minimum.height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (definition.max_width || definition.max_height) {
    geometry.max_width = int(definition.max_width.value_or(G_MAXINT));
    geometry.max_height = int(definition.max_height.value_or(G_MAXINT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
}

// The monitor a new window opens on: the pointer's, as GTK's own centring takes it, else the
// primary one, else the first.
GdkMonitor* opening_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

// The work area of that monitor (the monitor less the panels and docks), in GTK's pixels.
placement::Area opening_work_area(GtkWindow* window) {
  GdkMonitor* monitor = opening_monitor(window);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// The first size and place: the definition's size where it fits the monitor's work area, else as
// much as fits, never below the minimum unless the work area is smaller (placement.hpp); centred
// on the work area when the definition says so. The window manager is given a window that fits,
// and so has nothing to clamp.
void place_window(GtkWindow* window, const WindowDefinition& definition) {
  const placement::Area work = opening_work_area(window);
  placement::Extent size = placement::fit_size(
      {int(definition.width), int(definition.height)},
      {int(definition.min_width.value_or(0)), int(definition.min_height.value_or(0))}, work);
  if (definition.max_width) size.width = std::min(size.width, int(*definition.max_width));
  if (definition.max_height) size.height = std::min(size.height, int(*definition.max_height));
  gtk_window_set_default_size(window, size.width, size.height);
  apply_size_limits(window, definition, work);
  if (definition.center) {
    const placement::Point at = placement::centred(work, size);
    gtk_window_move(window, at.x, at.y);
  } else if (definition.x && definition.y) {
    gtk_window_move(window, int(*definition.x), int(*definition.y));
  }
}

}  // namespace

void end_wm_drag(WindowRecord& record) {
  record.drag_wanted = false;
  if (!record.wm_drag) return;
  record.wm_drag.reset();
  compat::cancel_wm_drag(gtk_widget_get_window(GTK_WIDGET(record.window)));
}

WindowRecord* find_window(backend::WindowId id) {
  auto it = g_windows.find(id);
  return it == g_windows.end() ? nullptr : it->second.get();
}

WindowRecord* find_window_by_view(WebKitWebView* view) {
  for (auto& [id, record] : g_windows) {
    if (record->view == view) return record.get();
  }
  return nullptr;
}

WindowRecord* find_window_by_webview(backend::WebviewId webview) {
  for (auto& [id, record] : g_windows) {
    if (record->webview_id == webview) return record.get();
  }
  return nullptr;
}

std::unique_ptr<WindowRecord> make_window(const WindowDefinition& definition,
                                          const IconImage* icon) {
  auto record = std::make_unique<WindowRecord>();
  record->id = ++g_last_window_id;
  record->webview_id = ++g_last_webview_id;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  record->window = window;

  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_resizable(window, definition.resizable);
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_deletable(window, definition.closable);
  place_window(window, definition);
  if (definition.maximized) gtk_window_maximize(window);
  if (definition.fullscreen) gtk_window_fullscreen(window);
  if (definition.always_on_top) gtk_window_set_keep_above(window, TRUE);
  if (definition.always_on_bottom) gtk_window_set_keep_below(window, TRUE);
  if (definition.skip_taskbar) gtk_window_set_skip_taskbar_hint(window, TRUE);
  if (definition.visible_on_all_workspaces) gtk_window_stick(window);
  if (!definition.focusable) gtk_window_set_accept_focus(window, FALSE);
  if (!definition.focus) gtk_window_set_focus_on_map(window, FALSE);
  if (definition.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  if (icon != nullptr && icon->validate()) {
    GdkPixbuf* pixbuf =
        compat::pixbuf_from_rgba(icon->bytes(), int(icon->width), int(icon->height));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  record->frameless_resize = definition.resizable && !definition.decorations;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  record->last_size = physical(width, height, scale_of(window));
  return record;
}

void connect_window_signals(WindowRecord& record) {
  gpointer data = &record;
  GtkWidget* window = GTK_WIDGET(record.window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), data);
  GtkWidget* view = GTK_WIDGET(record.view);
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), data);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), data);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), data);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), data);
  g_signal_connect(view, "mouse-target-changed", G_CALLBACK(on_mouse_target), data);
}

void forget_window(backend::WindowId id) {
  auto it = g_windows.find(id);
  if (it == g_windows.end()) return;
  // The record's callbacks still hold their own references; release the widgets' references to
  // the record before it goes.
  WindowRecord* record = it->second.get();
  g_signal_handlers_disconnect_by_data(record->window, record);
  if (record->view != nullptr) g_signal_handlers_disconnect_by_data(record->view, record);
  g_windows.erase(it);
}

}  // namespace trellis::gtk

namespace trellis::backend {

Result<WindowHandles> create_window(const WindowDefinition& definition, const IconImage* icon,
                                    WebviewSetup setup) {
  std::unique_ptr<gtk::WindowRecord> record = gtk::make_window(definition, icon);
  record->setup = std::move(setup);
  if (auto attached = gtk::attach_webview(*record, definition); !attached) {
    gtk_widget_destroy(GTK_WIDGET(record->window));
    return Err(std::move(attached).error());
  }
  gtk::connect_window_signals(*record);
  gtk::WindowRecord& kept = *record;
  gtk::g_windows.emplace(record->id, std::move(record));

  webkit_web_view_load_uri(kept.view, kept.setup.url.c_str());
  if (definition.visible) {
    gtk_widget_show_all(GTK_WIDGET(kept.window));
    if (definition.focus) gtk_window_present(kept.window);
  }
  return WindowHandles{kept.id, kept.webview_id};
}

// As the system's own commands do on Windows, each request shows a hidden window (minimised
// for minimize), and maximise and restore bring the window up and activate it, a minimised one
// included.
void minimize(WindowId window) {
  if (auto* record = gtk::find_window(window)) {
    gtk_window_iconify(record->window);
    // Iconified before it is mapped, the window is mapped minimised.
    if (!gtk_widget_get_visible(GTK_WIDGET(record->window))) {
      gtk_widget_show_all(GTK_WIDGET(record->window));
    }
  }
}

namespace {

void show_and_activate(gtk::WindowRecord& record) {
  if (!gtk_widget_get_visible(GTK_WIDGET(record.window))) {
    gtk_widget_show_all(GTK_WIDGET(record.window));
  }
  gtk_window_present(record.window);
}

}  // namespace

void maximize(WindowId window) {
  if (auto* record = gtk::find_window(window)) {
    gtk::end_wm_drag(*record);
    gtk_window_maximize(record->window);
    show_and_activate(*record);
  }
}

void unmaximize(WindowId window) {
  if (auto* record = gtk::find_window(window)) {
    gtk::end_wm_drag(*record);
    gtk_window_unmaximize(record->window);
    show_and_activate(*record);
  }
}

void start_dragging(WindowId window) {
  auto* record = gtk::find_window(window);
  if (record == nullptr || !record->press) return;
  GtkWidget* view = GTK_WIDGET(record->view);
  // A press that has ended already (a quick click) must not start a drag: see compat.
  gint x = 0;
  gint y = 0;
  if (!gtk::compat::pointer_button_held(gtk_widget_get_window(view), record->press->button, x, y)) {
    return;
  }
  record->drag_wanted = true;
  // The pointer may have moved on before the page's request came.
  if (gtk_drag_check_threshold(view, record->press->root_x, record->press->root_y, x, y)) {
    gtk::begin_move_drag(*record);
  }
}

void destroy(WindowId window) {
  if (auto* record = gtk::find_window(window)) gtk_widget_destroy(GTK_WIDGET(record->window));
}

void shutdown() {
  gtk::g_shutting_down = true;
  std::vector<GtkWidget*> windows;
  for (auto& [id, record] : gtk::g_windows) windows.push_back(GTK_WIDGET(record->window));
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
  gtk::g_windows.clear();
}

std::optional<WindowState> window_state(WindowId window) {
  auto* record = gtk::find_window(window);
  if (record == nullptr) return std::nullopt;
  GtkWindow* gtk_window = record->window;
  const int scale = gtk::scale_of(gtk_window);
  WindowState state;
  state.title = gtk_window_get_title(gtk_window) ? gtk_window_get_title(gtk_window) : "";
  state.scale_factor = scale;
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window, &width, &height);
  state.inner_size = gtk::physical(width, height, scale);
  state.outer_size = state.inner_size;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window))) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    state.inner_position = {x * scale, y * scale};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    state.outer_position = {frame.x * scale, frame.y * scale};
    state.outer_size = gtk::physical(frame.width, frame.height, scale);
    const GdkWindowState flags = gdk_window_get_state(gdk_window);
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  } else {
    state.inner_position = state.outer_position = {};
  }
  state.maximized = gtk_window_is_maximized(gtk_window);
  state.visible = gtk_widget_get_visible(GTK_WIDGET(gtk_window));
  state.focused = gtk_window_is_active(gtk_window);
  state.decorated = gtk_window_get_decorated(gtk_window);
  state.resizable = gtk_window_get_resizable(gtk_window);
  state.closable = gtk_window_get_deletable(gtk_window);
  state.enabled = gtk_widget_get_sensitive(GTK_WIDGET(gtk_window));
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    const bool dark_theme = theme_name && g_str_has_suffix(theme_name, "-dark");
    g_free(theme_name);
    state.theme = (dark || dark_theme) ? "dark" : "light";
  }
  return state;
}

}  // namespace trellis::backend
