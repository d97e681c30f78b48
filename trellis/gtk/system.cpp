// What the desktop offers beyond windows: monitors, the pointer, and handing URLs and files to the
// system's own handlers through GIO (never through a shell). Revealing files waits on another
// process (the file manager), so it runs asynchronously on the loop.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

// Converts a GDK monitor to the backend's physical pixels by multiplying GDK's logical geometry
// and work area by the monitor's integer scale factor. For example, a 1280 x 800 monitor at scale
// 2 is reported as 2560 x 1600. A monitor with no model gets an empty name.
backend::Monitor describe(GdkMonitor* monitor) {
  backend::Monitor out;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  out.position = {geometry.x * scale, geometry.y * scale};
  out.size = {std::uint32_t(geometry.width * scale), std::uint32_t(geometry.height * scale)};
  out.work_area_position = {work_area.x * scale, work_area.y * scale};
  out.work_area_size = {std::uint32_t(work_area.width * scale),
                        std::uint32_t(work_area.height * scale)};
  out.scale_factor = scale;
  return out;
}

// Hands the URI to the handler GIO has registered for its scheme or type, and waits for that call
// to return. GIO may fail without filling in an error, so the message falls back to a fixed text.
Result<void> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return err("failed to open " + uri + ": " + message);
}

// One reveal_items call on its way: the session bus, then the file manager, then perhaps the
// folder's own handler, each answering in a callback of the loop's main context.
struct Reveal {
  // These are the paths as the caller gave them. Only the first one is used, to name the reveal in
  // error messages.
  std::vector<std::string> paths;
  std::function<void(Result<void>)> done;
  // Holds a reference from g_variant_ref_sink in reveal_items, and the destructor drops it.
  GVariant* uris = nullptr;  // "as"
  // Set only once the session bus has answered, and null if it never did.
  GDBusConnection* bus = nullptr;

  ~Reveal() {
    if (uris != nullptr) g_variant_unref(uris);
    if (bus != nullptr) g_object_unref(bus);
  }
};

// How long the file manager may take to answer before the page is told it did not.
constexpr int kFileManagerTimeoutMs = 5000;

// Every step of a reveal ends here. Taking ownership deletes the Reveal after done returns,
// including when guard catches a failure inside done.
void finish(Reveal* reveal, Result<void> outcome) {
  std::unique_ptr<Reveal> owned(reveal);
  guard([&] { owned->done(std::move(outcome)); });
}

// The final step of the fallback: whatever the folder's handler reports becomes the outcome of the
// reveal.
void on_folder_launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return finish(reveal, {});
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  finish(reveal, err("cannot reveal " + reveal->paths.front() + ": " + message));
}

// No file manager service: open the folder that holds the first item instead.
void open_first_folder(Reveal* reveal) {
  gchar* folder = g_path_get_dirname(reveal->paths.front().c_str());
  gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (uri == nullptr) return finish(reveal, err("cannot reveal " + reveal->paths.front()));
  // From here the Reveal belongs to on_folder_launched, which finishes it.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_folder_launched, reveal);
  g_free(uri);
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GError* error = nullptr;
  // A non-null reply means the file manager accepted ShowItems, and its contents are not needed.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return finish(reveal, {});
  }
  // These errors mean nothing on the bus owns the file manager name, so the only option left is
  // the folder fallback.
  const bool no_service = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  // The error has already been cleared, so the message copied just above is the only trace of it.
  if (no_service) return open_first_folder(reveal);
  // A file manager that is there but slow may still show the items: no second window for them.
  if (timed_out) {
    return finish(reveal, err("cannot reveal " + reveal->paths.front() +
                              ": the file manager did not answer within " +
                              std::to_string(kFileManagerTimeoutMs / 1000) + " s"));
  }
  finish(reveal, err("cannot reveal " + reveal->paths.front() + ": the file manager refused (" +
                     message + ")"));
}

// The session bus error is thrown away: with no bus, the folder fallback is taken just as when
// there is no file manager.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  reveal->bus = g_bus_get_finish(result, nullptr);
  if (reveal->bus == nullptr) return open_first_folder(reveal);
  // ShowItems gets the item URIs and an empty startup id. The "@" form passes the held array in as
  // it is, and Reveal keeps its own reference.
  g_dbus_connection_call(reveal->bus, "org.freedesktop.FileManager1",
                         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                         "ShowItems", g_variant_new("(@ass)", reveal->uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_shown, reveal);
}

}  // namespace
}  // namespace trellis::gtk

namespace trellis::backend {

// With no default display the result is an empty list rather than an error.
std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.push_back(gtk::describe(gdk_display_get_monitor(display, i)));
  }
  return out;
}

// If no monitor is marked primary, the first monitor stands in for it.
std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  return gtk::describe(monitor);
}

// Returns nothing for an unknown window and for a window that GTK has not yet given a GdkWindow.
std::optional<Monitor> current_monitor(WindowId window) {
  auto* record = gtk::find_window(window);
  if (record == nullptr) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(record->window));
  if (gdk_window == nullptr) return std::nullopt;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return std::nullopt;
  return gtk::describe(monitor);
}

std::optional<PhysicalPosition> cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  GdkScreen* screen = nullptr;
  // GDK gives the pointer position in logical coordinates.
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The scale is taken from the monitor under the pointer, and is 1 if there is none. For example,
  // (100, 50) on a scale-2 monitor becomes (200, 100).
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

Result<void> open_uri(std::string_view uri) { return gtk::launch_default(std::string(uri)); }

// All paths are checked before anything starts. An empty list or the first path that cannot become
// a file URI calls done right away, before this function returns. Otherwise done runs later, from
// the loop.
void reveal_items(std::vector<std::string> paths, std::function<void(Result<void>)> done) {
  if (paths.empty()) return done(err("no item to reveal"));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string message = error ? error->message : "not an absolute path";
      g_clear_error(&error);
      // The builder must be cleared on this early exit, or the URIs already added would be leaked.
      g_variant_builder_clear(&uris);
      return done(err("cannot reveal " + path + ": " + message));
    }
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  auto* reveal = new gtk::Reveal{std::move(paths), std::move(done),
                                 g_variant_ref_sink(g_variant_builder_end(&uris))};
  // The Reveal now travels through the callbacks: session bus, then ShowItems, then perhaps the
  // folder fallback.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, gtk::on_session_bus, reveal);
}

}  // namespace trellis::backend
