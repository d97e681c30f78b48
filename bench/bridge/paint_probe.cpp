// First-paint timing: reads the probe pixel from each draw of the web view, after the view itself
// has drawn. Built into webkit-floor, and as a GTK module (GTK_MODULES=<path of the module>,
// TRELLIS_PAINT_PROBE=X,Y,RRGGBB[,exit]) that watches the first web view of any GTK program, so
// the floor, the Trellis benchmark and the real program are timed by the same code.
#include "paint_probe.hpp"

#include <cairo.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Watch {
  ProbeSpec spec;
  bool done = false;
};

std::uint32_t pixel_at(cairo_t* cr, int x, int y) {
  cairo_surface_t* target = cairo_get_target(cr);
  double dx = x;
  double dy = y;
  cairo_user_to_device(cr, &dx, &dy);
  cairo_surface_flush(target);
  const cairo_rectangle_int_t area{int(dx), int(dy), 1, 1};
  cairo_surface_t* image = cairo_surface_map_to_image(target, &area);
  std::uint32_t value = 0;
  if (cairo_image_surface_get_data(image) != nullptr) {
    value = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image));
  }
  cairo_surface_unmap_image(target, image);
  return value & 0xffffff;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->done) return FALSE;
  if (pixel_at(cr, watch->spec.x, watch->spec.y) != watch->spec.rgb) return FALSE;
  watch->done = true;
  std::printf("first-paint-ms %.1f\n", ms_since_process_start());
  std::fflush(stdout);
  if (watch->spec.exit_after) _exit(0);
  return FALSE;
}

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The process start from /proc/self/stat (field 22, clock ticks since boot), on CLOCK_MONOTONIC's
// scale, which also counts from boot on Linux (suspended time aside).
double kernel_start_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return monotonic_ms();
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtod(field.c_str(), nullptr) * 1e3 / double(sysconf(_SC_CLK_TCK));
  }
  return monotonic_ms();
}

}  // namespace

std::optional<ProbeSpec> parse_probe(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  ProbeSpec spec;
  auto number = [](std::string_view s, int base, auto& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  if (!number(parts[0], 10, spec.x) || !number(parts[1], 10, spec.y)) return std::nullopt;
  if (parts[2].size() != 6 || !number(parts[2], 16, spec.rgb)) return std::nullopt;
  if (spec.x < 0 || spec.y < 0) return std::nullopt;
  if (parts.size() == 4) {
    if (parts[3] != "exit") return std::nullopt;
    spec.exit_after = true;
  }
  return spec;
}

double ms_since_process_start() {
  static const double start = [] {
    if (const char* ns = std::getenv("TRELLIS_BENCH_START_NS")) {
      return std::strtod(ns, nullptr) / 1e6;
    }
    return kernel_start_ms();
  }();
  return monotonic_ms() - start;
}

void watch_first_paint(GtkWidget* view, const ProbeSpec& spec) {
  ms_since_process_start();
  g_signal_connect_data(
      view, "draw", G_CALLBACK(on_draw), new Watch{spec, false},
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, G_CONNECT_AFTER);
}

}  // namespace bench

#ifdef BENCH_PAINT_PROBE_MODULE
namespace {

std::optional<bench::ProbeSpec> g_spec;
bool g_watching = false;

// Runs before each widget's draw handlers; the first web view seen gets the watch, which then
// sees this draw's result and every later one.
gboolean on_any_draw(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (g_watching) return FALSE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  const GType view_type = g_type_from_name("WebKitWebView");
  if (view_type != 0 && g_type_is_a(G_OBJECT_TYPE(widget), view_type)) {
    g_watching = true;
    bench::watch_first_paint(widget, *g_spec);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  // The web process loads GTK modules too; only the program that shows the window is timed.
  const char* program = g_get_prgname();
  if (program != nullptr && g_str_has_prefix(program, "WebKit")) return;
  const char* text = std::getenv("TRELLIS_PAINT_PROBE");
  g_spec = text ? bench::parse_probe(text) : std::nullopt;
  if (!g_spec) {
    std::fprintf(stderr, "paint probe: set TRELLIS_PAINT_PROBE=X,Y,RRGGBB[,exit]\n");
    return;
  }
  bench::ms_since_process_start();
  // Modules load before any widget exists; the class must be made before its signal is found.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, on_any_draw, nullptr,
                             nullptr);
}
#endif
