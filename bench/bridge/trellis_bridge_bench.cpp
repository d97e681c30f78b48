// trellis-bridge-bench: webkit-floor's two measurements under Trellis, with the same window, the
// same pages and the same timing code.
//
// Usage:
//   trellis-bridge-bench paint PAGE --probe X,Y,RRGGBB[,exit]
//       Shows the HTML file PAGE from Trellis's own origin (its folder stands in for the asset
//       table) and prints "first-paint-ms <ms>" when the web view first draws RRGGBB at (X, Y).
//   trellis-bridge-bench roundtrip [N]
//       Runs N (default 5000) sequential command-bridge round trips (invoke -> the application's
//       command handler -> promise settled) after 200 warm-up calls, timed together in the page,
//       and prints "roundtrip-ms <mean milliseconds per call>".
//   trellis-bridge-bench large PORT [REMOTE_BYTES [LOCAL_BYTES [ROUNDS]]]
//       Frames http://127.0.0.1:PORT/large-call.html (bench/bridge/pages/remote, served by the
//       caller), whose large call (default 10,000,000 characters) is refused, and makes large calls
//       of its own (default 4,000,000 characters), each with a small call in flight beside it
//       (ROUNDS times each, default 9);
//       prints "<figure> <ms>" lines (pages/large-call.html names them), the refused call's
//       error and "ui-rss-mb <resident megabytes of this process at the end>".
// Times count as in webkit-floor (TRELLIS_BENCH_START_NS, else the kernel's process start).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "paint_probe.hpp"
#include "trellis/app.hpp"
#include "trellis/opener.hpp"
#include "trellis/scripts.hpp"

namespace bench::pages {
std::string_view roundtrip_trellis();
std::string_view large_call();
}

namespace {

// The benchmark's pages: a folder of files, or the round-trip page alone.
class BenchAssets final : public trellis::Assets {
 public:
  explicit BenchAssets(std::string folder) : folder_(std::move(folder)) {}

  void setup(trellis::AppHandle&) const override {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (folder_.empty()) {
      std::string_view page;
      if (key == "/roundtrip.html") {
        page = bench::pages::roundtrip_trellis();
      } else if (key == "/large-call.html") {
        page = bench::pages::large_call();
      } else {
        return std::nullopt;
      }
      return std::vector<std::uint8_t>(page.begin(), page.end());
    }
    if (key.find("..") != std::string_view::npos) return std::nullopt;
    std::ifstream file(folder_ + std::string(key), std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
  }

  void for_each(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}

  void for_each_csp_hash(std::string_view,
                         const std::function<void(const trellis::CspHash&)>&) const override {}

 private:
  std::string folder_;
};

trellis::ApplicationContext bench_context(std::string folder, std::string page) {
  trellis::WindowDefinition window;
  window.label = "main";
  window.url = trellis::WindowUrl::app(std::move(page));
  window.title = "trellis-bridge-bench";
  window.width = 1280;
  window.height = 820;
  window.min_width = 960;
  window.min_height = 640;
  window.center = true;
  window.decorations = false;

  trellis::AppConfiguration configuration;
  configuration.product_name = "trellis-bridge-bench";
  configuration.version = "1.0.0";
  configuration.identifier = "dev.trellis.bridge-bench";
  configuration.app.windows.push_back(std::move(window));
  configuration.app.with_global_trellis = true;

  trellis::PackageDetails package;
  package.name = "trellis-bridge-bench";
  package.version = trellis::SemVer{1, 0, 0, {}, {}};

  // Without a manifest of its own, the application's commands run for its own pages without a
  // grant table; nothing else is reached here.
  return trellis::ApplicationContext{
      .configuration = std::move(configuration),
      .package_details = std::move(package),
      .default_window_icon = std::nullopt,
      .access_policy = trellis::AccessPolicy(trellis::AccessPolicyParts{}),
      .assets = std::make_unique<BenchAssets>(std::move(folder)),
      .global_script_api = std::vector<std::string_view>{trellis::scripts::core_api_script(),
                                                         trellis::scripts::opener_api_script()},
  };
}

// Resident memory of this process, the UI process, in megabytes.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

bool handle(trellis::Invoke invoke) {
  const std::string& command = invoke.message.command;
  if (command == "bench_echo") {
    invoke.resolver.resolve(invoke.message.payload);
    return true;
  }
  if (command == "bench_report") {
    const trellis::Json& payload = invoke.message.payload;
    if (payload.contains("report")) {
      std::printf("roundtrip-ms %.4f\n", payload["report"].get<double>());
      std::fflush(stdout);
      std::exit(0);
    }
    if (payload.contains("figures")) {
      for (const auto& [name, value] : payload["figures"].items()) {
        std::printf("%s %.3f\n", name.c_str(), value.get<double>());
      }
      std::printf("refused-with %s\n", payload.value("outcome", std::string()).c_str());
      std::printf("ui-rss-mb %.1f\n", resident_mb());
      std::fflush(stdout);
      std::exit(0);
    }
    std::fprintf(stderr, "trellis-bridge-bench: the page failed: %s\n", payload.dump().c_str());
    std::exit(1);
  }
  return false;
}

// Watches the web view of the one window once the loop has created it.
trellis::Result<void> watch_window(const bench::ProbeSpec& spec) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      bench::watch_first_paint(child, spec);
      g_list_free(toplevels);
      return {};
    }
  }
  g_list_free(toplevels);
  return trellis::err("no web view to watch");
}

int usage() {
  std::fprintf(stderr,
               "usage: trellis-bridge-bench paint PAGE --probe X,Y,RRGGBB[,exit]\n"
               "       trellis-bridge-bench roundtrip [N]\n"
               "       trellis-bridge-bench large PORT [REMOTE_BYTES [LOCAL_BYTES [ROUNDS]]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ms_since_process_start();
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::string folder;
  std::string page;
  std::optional<bench::ProbeSpec> probe;
  if (mode == "paint") {
    if (argc != 5 || std::strcmp(argv[3], "--probe") != 0) return usage();
    probe = bench::parse_probe(argv[4]);
    if (!probe) return usage();
    gchar* absolute = g_canonicalize_filename(argv[2], nullptr);
    if (!g_file_test(absolute, G_FILE_TEST_IS_REGULAR)) {
      std::fprintf(stderr, "trellis-bridge-bench: no such page: %s\n", argv[2]);
      return 2;
    }
    gchar* dir = g_path_get_dirname(absolute);
    gchar* name = g_path_get_basename(absolute);
    folder = dir;
    page = name;
    g_free(name);
    g_free(dir);
    g_free(absolute);
  } else if (mode == "roundtrip") {
    if (argc > 3) return usage();
    const long calls = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 5000;
    if (calls <= 0) return usage();
    page = "roundtrip.html?n=" + std::to_string(calls);
  } else if (mode == "large") {
    if (argc < 3 || argc > 6) return usage();
    page = std::string("large-call.html?port=") + argv[2];
    if (argc > 3) page += std::string("&remote=") + argv[3];
    if (argc > 4) page += std::string("&local=") + argv[4];
    if (argc > 5) page += std::string("&rounds=") + argv[5];
  } else {
    return usage();
  }

  trellis::Builder builder;
  builder.plugin(
      trellis::opener::init(trellis::opener::OpenerOptions{.open_js_links_on_click = true}));
  builder.invoke_handler(handle);
  if (probe) {
    builder.setup([spec = *probe](trellis::AppHandle&) { return watch_window(spec); });
  }
  auto app = std::move(builder).build(bench_context(std::move(folder), std::move(page)));
  if (!app) {
    std::fprintf(stderr, "trellis-bridge-bench: %s\n", app.error().message.c_str());
    return 1;
  }
  std::move(app.value()).run([](trellis::AppHandle&, const trellis::RunEvent&) {});
}
