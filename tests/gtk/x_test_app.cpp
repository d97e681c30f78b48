// The application that the X tests drive: Trellis on GTK with one frameless, centred 1280 × 820
// window and a test page. It prints what the page reports ("report <name> <json>") and takes
// requests on standard input, one a line:
//   eval <script>     runs the script in the window's page
//   op <operation>    minimize | maximize | unmaximize | start_dragging | close, through the
//                     window's handle; answered "op <operation> ok" or "op <operation> <error>"
// A panic that ends the loop is printed as "panicked <message>" and ends the process with 101.
// Usage: trellis-x-test-app [PORT [FRAMES]]; with PORT the page frames pages of
// http://127.0.0.1:PORT: two of them, or those that FRAMES lists (see the test page's start()).
// With TRELLIS_X_TEST_HIDDEN set in the environment the window starts hidden.
// With TRELLIS_X_TEST_TLS_CERT naming a PEM certificate, the frames come from
// https://127.0.0.1:PORT instead, and this application's web view trusts that one certificate
// for 127.0.0.1 (a test's stand-in service; the program itself trusts only the system's).
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "trellis/app.hpp"
#include "trellis/opener.hpp"
#include "trellis/panic.hpp"
#include "trellis/scripts.hpp"

namespace tests::pages {
std::string_view index_html();
std::string_view test_page_js();
}  // namespace tests::pages

namespace {

class TestAssets final : public trellis::Assets {
 public:
  void setup(trellis::AppHandle&) const override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    std::string_view text;
    if (key == "/index.html") {
      text = tests::pages::index_html();
    } else if (key == "/test-page.js") {
      text = tests::pages::test_page_js();
    } else {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  void for_each(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  void for_each_csp_hash(std::string_view,
                         const std::function<void(const trellis::CspHash&)>&) const override {}
};

// A 32 × 32 icon whose every pixel says where it is: red = 8x, green = 8y, blue 0x40, opaque.
trellis::IconImage test_icon() {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      rgba.insert(rgba.end(), {std::uint8_t(8 * x), std::uint8_t(8 * y), 0x40, 0xff});
    }
  }
  return trellis::IconImage{std::move(rgba), 32, 32};
}

trellis::Glob glob(std::string_view pattern) { return trellis::Glob::compile(pattern).unwrap(); }

trellis::ResolvedGrant local_grant() {
  return trellis::ResolvedGrant{trellis::LocalOrigin{}, {glob("main")}, {glob("main")}, {}};
}

// The local page may use the test commands and the platform commands the tests reach; a remote
// page only test_probe and the event commands, and only from pages under /granted/ of the loopback
// origin.
trellis::AccessPolicy test_policy() {
  trellis::AccessPolicyParts parts;
  parts.has_app_manifest = true;
  for (const char* key :
       {"test_report", "test_probe", "test_panic", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit", "plugin:window|is_maximized", "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize", "plugin:window|maximize",
        "plugin:window|unmaximize", "plugin:window|minimize", "plugin:window|close",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}) {
    parts.allowed_commands.insert(key, {local_grant()});
  }
  for (const char* key :
       {"test_probe", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"}) {
    auto remote = trellis::OriginPattern::compile("http://127.0.0.1:*/granted/*").unwrap();
    parts.allowed_commands.find(key)->push_back(
        trellis::ResolvedGrant{std::move(remote), {glob("main")}, {glob("main")}, {}});
  }
  parts.global_scopes.insert("opener",
                             trellis::PluginScope{{trellis::Json{{"url", "https://*"}}}, {}});
  return trellis::AccessPolicy(std::move(parts));
}

trellis::ApplicationContext test_context(const std::string& page) {
  trellis::WindowDefinition window;
  window.label = "main";
  window.url = trellis::WindowUrl::app(page);
  window.title = "Trellis X test";
  window.width = 1280;
  window.height = 820;
  window.min_width = 960;
  window.min_height = 640;
  window.center = true;
  window.decorations = false;
  // A window that starts hidden, for the requests that show it.
  if (std::getenv("TRELLIS_X_TEST_HIDDEN") != nullptr) window.visible = false;

  trellis::AppConfiguration configuration;
  configuration.product_name = "Trellis X test";
  configuration.version = "1.0.0";
  configuration.identifier = "dev.trellis.x-test";
  configuration.app.windows.push_back(std::move(window));
  configuration.app.with_global_trellis = true;

  trellis::PackageDetails package;
  package.name = "trellis-x-test-app";
  package.version = trellis::SemVer{1, 0, 0, {}, {}};
  return trellis::ApplicationContext{
      .configuration = std::move(configuration),
      .package_details = std::move(package),
      .default_window_icon = test_icon(),
      .access_policy = test_policy(),
      .assets = std::make_unique<TestAssets>(),
      .global_script_api = std::vector<std::string_view>{trellis::scripts::core_api_script(),
                                                         trellis::scripts::opener_api_script()},
  };
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool handle(trellis::Invoke invoke) {
  const std::string& command = invoke.message.command;
  if (command == "test_report") {
    const trellis::Json& payload = invoke.message.payload;
    say("report " + payload.value("name", std::string("?")) + " " +
        payload.value("value", trellis::Json()).dump());
    invoke.resolver.resolve(nullptr);
    return true;
  }
  if (command == "test_panic") trellis::panic("a command panicked");
  if (command == "test_probe") {
    invoke.resolver.resolve(trellis::Json{{"probe", "answered"}});
    return true;
  }
  return false;
}

std::optional<trellis::AppHandle> g_app;

std::string run_operation(const trellis::WebviewWindow& window, const std::string& name) {
  trellis::Result<void, trellis::RuntimeError> done =
      trellis::Err{trellis::RuntimeError{trellis::RuntimeError::Kind::FailedToSendMessage}};
  if (name == "minimize") {
    done = window.minimize();
  } else if (name == "maximize") {
    done = window.maximize();
  } else if (name == "unmaximize") {
    done = window.unmaximize();
  } else if (name == "start_dragging") {
    done = window.start_dragging();
  } else if (name == "close") {
    done = window.close();
  } else {
    return "unknown operation";
  }
  return done ? "ok" : done.error().display();
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    return G_SOURCE_REMOVE;
  }
  std::string line(text, length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::optional<trellis::WebviewWindow> window = g_app->get_webview_window("main");
  if (!window) {
    say("error no window");
  } else if (line.rfind("eval ", 0) == 0) {
    window->webview().eval(line.substr(5));
  } else if (line.rfind("op ", 0) == 0) {
    const std::string name = line.substr(3);
    say("op " + name + " " + run_operation(*window, name));
  } else {
    say("error unknown request: " + line);
  }
  return G_SOURCE_CONTINUE;
}

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_web_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// The windows exist and nothing has loaded yet: the frames' requests come later.
trellis::Result<void> trust_test_certificate() {
  const char* path = g_getenv("TRELLIS_X_TEST_TLS_CERT");
  if (path == nullptr || *path == '\0') return {};
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(path, &error);
  if (certificate == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return trellis::err("cannot read the test certificate: " + message);
  }
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && view == nullptr; w = w->next) {
    view = find_web_view(GTK_WIDGET(w->data));
  }
  g_list_free(windows);
  if (view == nullptr) {
    g_object_unref(certificate);
    return trellis::err("no web view to trust the test certificate in");
  }
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                    "127.0.0.1");
  g_object_unref(certificate);
  return {};
}

trellis::Result<void> listen_to_stdin(trellis::AppHandle& app) {
  if (auto trusted = trust_test_certificate(); !trusted) return trusted;
  g_app = app;
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_io_channel_unref(channel);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string page = "index.html";
  if (argc >= 2) page += std::string("?port=") + argv[1];
  if (argc >= 3) {
    gchar* frames = g_uri_escape_string(argv[2], nullptr, FALSE);
    page += std::string("&frames=") + frames;
    g_free(frames);
  }
  if (argc >= 2 && g_getenv("TRELLIS_X_TEST_TLS_CERT") != nullptr) page += "&tls=1";
  trellis::Builder builder;
  builder.plugin(
      trellis::opener::init(trellis::opener::OpenerOptions{.open_js_links_on_click = true}));
  builder.invoke_handler(handle);
  builder.setup(listen_to_stdin);
  auto app = std::move(builder).build(test_context(page));
  if (!app) {
    std::fprintf(stderr, "trellis-x-test-app: %s\n", app.error().message.c_str());
    return 1;
  }
  // A panic while the loop handles an event ends the loop and leaves run() on this thread.
  const auto panicked = trellis::catch_panic([&] {
    std::move(app.value()).run([](trellis::AppHandle&, const trellis::RunEvent& event) {
      if (std::holds_alternative<trellis::run_event::Exit>(event)) say("exit");
    });
  });
  if (panicked) say("panicked " + panicked->message);
  return 101;
}
