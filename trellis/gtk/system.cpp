// What the desktop offers beyond windows: monitors, the pointer, and handing URLs and files to the
// system's own handlers through GIO (never through a shell).
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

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

Result<void> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return err("failed to open " + uri + ": " + message);
}

}  // namespace
}  // namespace trellis::gtk

namespace trellis::backend {

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.push_back(gtk::describe(gdk_display_get_monitor(display, i)));
  }
  return out;
}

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
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

Result<void> open_uri(std::string_view uri) { return gtk::launch_default(std::string(uri)); }

Result<void> reveal_items(std::span<const std::string> paths) {
  if (paths.empty()) return err("no item to reveal");
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string message = error ? error->message : "not an absolute path";
      g_clear_error(&error);
      g_variant_builder_clear(&uris);
      return err("cannot reveal " + path + ": " + message);
    }
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  } else {
    g_variant_builder_clear(&uris);
  }
  g_clear_error(&error);
  // No file manager service: open the folder that holds the first item instead.
  gchar* folder = g_path_get_dirname(paths.front().c_str());
  gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (uri == nullptr) return err("cannot reveal " + paths.front());
  std::string folder_uri(uri);
  g_free(uri);
  return gtk::launch_default(folder_uri);
}

}  // namespace trellis::backend
