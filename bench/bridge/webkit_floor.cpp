// webkit-floor: the bare WebKitGTK program that Trellis's figures are measured against. It does
// what Trellis does for a page, and nothing more: one undecorated, centred 1280 × 820 window with
// one web view, pages served from a custom scheme, script messages answered natively.
//
// Usage:
//   webkit-floor paint PAGE --probe X,Y,RRGGBB[,exit]
//       Shows the HTML file PAGE, whose folder is served as floor://localhost/ (so its relative
//       subresources load too), and prints "first-paint-ms <ms>" when the web view first draws
//       the colour RRGGBB at the point (X, Y) of the view; with ",exit" it then ends.
//   webkit-floor roundtrip [N]
//       Runs N (default 5000) sequential script-message round trips with reply from a page of
//       floor://localhost/, timed together in the page after 200 warm-up calls, and prints
//       "roundtrip-ms <mean milliseconds per call>".
// Times count from TRELLIS_BENCH_START_NS (CLOCK_MONOTONIC nanoseconds, written by a launcher just
// before it executes this program) or else from the kernel's record of the process start.
// Nothing in the environment is changed here: settings such as WEBKIT_DISABLE_DMABUF_RENDERER
// apply as they are given, to this program and to Trellis alike.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paint_probe.hpp"

namespace bench::pages {
std::string_view roundtrip_floor();
}

namespace {

std::string g_folder;  // the folder served in paint mode

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  const char* type = "text/html";
  if (g_folder.empty()) {
    body = std::string(bench::pages::roundtrip_floor());
  } else {
    gchar* file = g_build_filename(g_folder.c_str(), path, nullptr);
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(file, &contents, &length, nullptr)) body.assign(contents, length);
    g_free(contents);
    if (g_str_has_suffix(file, ".css")) type = "text/css";
    if (g_str_has_suffix(file, ".js")) type = "text/javascript";
    g_free(file);
  }
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, gint64(g_bytes_get_size(bytes)), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  if (jsc_value_object_has_property(value, "report")) {
    JSCValue* report = jsc_value_object_get_property(value, "report");
    std::printf("roundtrip-ms %.4f\n", jsc_value_to_double(report));
    std::fflush(stdout);
    g_object_unref(report);
    std::exit(0);
  }
  if (jsc_value_object_has_property(value, "error")) {
    gchar* text = jsc_value_to_string(value);
    std::fprintf(stderr, "webkit-floor: the page failed: %s\n", text);
    g_free(text);
    std::exit(1);
  }
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

int usage() {
  std::fprintf(stderr,
               "usage: webkit-floor paint PAGE --probe X,Y,RRGGBB[,exit]\n"
               "       webkit-floor roundtrip [N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ms_since_process_start();
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::string uri;
  std::optional<bench::ProbeSpec> probe;
  if (mode == "paint") {
    if (argc != 5 || std::strcmp(argv[3], "--probe") != 0) return usage();
    probe = bench::parse_probe(argv[4]);
    if (!probe) return usage();
    gchar* absolute = g_canonicalize_filename(argv[2], nullptr);
    if (!g_file_test(absolute, G_FILE_TEST_IS_REGULAR)) {
      std::fprintf(stderr, "webkit-floor: no such page: %s\n", argv[2]);
      return 2;
    }
    gchar* folder = g_path_get_dirname(absolute);
    gchar* name = g_path_get_basename(absolute);
    g_folder = folder;
    uri = std::string("floor://localhost/") + name;
    g_free(name);
    g_free(folder);
    g_free(absolute);
  } else if (mode == "roundtrip") {
    if (argc > 3) return usage();
    const long calls = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 5000;
    if (calls <= 0) return usage();
    uri = "floor://localhost/roundtrip.html?n=" + std::to_string(calls);
  } else {
    return usage();
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "webkit-floor: cannot open display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "webkit-floor");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window, 1280, 820);
  GdkGeometry geometry{};
  geometry.min_width = 960;
  geometry.min_height = 640;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  if (probe) bench::watch_first_paint(view, *probe);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_main();
  return 0;
}
