// Web views: the shared web context (application scheme, web-process extension), the web view of
// each window with its init scripts and settings, and script evaluation.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "compat.hpp"
#include "gtk_backend.hpp"
#include "trellis/config.hpp"
#include "trellis/scripts.hpp"

namespace trellis::gtk {
namespace {

// The shared library WebKit loads into each web process; whether this file exists decides which
// folder becomes the extension directory.
constexpr const char* kExtensionFile = "libtrellis-web-extension.so";
constexpr const char* kExtensionFolder = "trellis-web-extension";

// Built by the first successful call to web_context and then reused by every later window;
// g_app_scheme holds the scheme that context's handler was registered for.
WebKitWebContext* g_context = nullptr;
std::string g_app_scheme;

// Only a regular file counts, so a missing path or a directory with that name returns false.
bool holds_extension(const std::string& folder) {
  gchar* path = g_build_filename(folder.c_str(), kExtensionFile, nullptr);
  const bool found = g_file_test(path, G_FILE_TEST_IS_REGULAR);
  g_free(path);
  return found;
}

// The folder that holds the extension, and nothing else WebKit would load: next to the
// executable in an installed program, else where the build put it.
std::optional<std::string> extension_folder() {
  // If the link cannot be read, the search moves straight on to the build folder.
  if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* dir = g_path_get_dirname(exe);
    gchar* folder = g_build_filename(dir, kExtensionFolder, nullptr);
    std::string beside(folder);
    g_free(folder);
    g_free(dir);
    g_free(exe);
    if (holds_extension(beside)) return beside;
  }
  // The build folder is tried second, so a copy installed beside the executable takes precedence.
  if (holds_extension(TRELLIS_WEB_EXTENSION_BUILD_DIR))
    return std::string(TRELLIS_WEB_EXTENSION_BUILD_DIR);
  return std::nullopt;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) { serve_scheme_request(request); }

// Permission messages are tried before IPC messages. If neither handler takes the message, or the
// view no longer has a window record, the handler returns FALSE and the message stays unhandled.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  WindowRecord* record = find_window_by_view(view);
  if (record == nullptr) return FALSE;
  if (receive_permission_message(*record, message)) return TRUE;
  return receive_ipc_message(*record, message) ? TRUE : FALSE;
}

// The copy gives WebKit a NUL-terminated string. Scripts go into every frame at document start, so
// the service's frame also receives them before its own scripts run. The manager keeps its own
// reference, so the local one is released.
void add_script(WebKitUserContentManager* manager, std::string_view source) {
  const std::string text(source);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

std::string scheme_of(const std::string& origin) {
  const auto colon = origin.find(':');
  return colon == std::string::npos ? origin : origin.substr(0, colon);
}

}  // namespace

// The engine keeps one context for the process; the first web view's data folders decide where the
// browsing data lives (a folder named after the application's identifier), or keep none.
WebKitWebContext* new_web_context(const backend::WebviewSetup& setup) {
  // Ephemeral wins over any folders. If it is not set and both folders are empty, data stays null
  // and the engine's default context is used.
  WebKitWebsiteDataManager* data = nullptr;
  if (setup.ephemeral) {
    data = webkit_website_data_manager_new_ephemeral();
  } else if (!setup.data_directory.empty() || !setup.cache_directory.empty()) {
    data = webkit_website_data_manager_new(
        "base-data-directory",
        setup.data_directory.empty() ? nullptr : setup.data_directory.c_str(),
        "base-cache-directory",
        setup.cache_directory.empty() ? nullptr : setup.cache_directory.c_str(), nullptr);
  }
  if (data == nullptr) return webkit_web_context_new();
  // The context holds its own reference to the manager, so the local one is dropped.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

Result<WebKitWebContext*> web_context(const std::string& app_scheme,
                                      const backend::WebviewSetup& setup) {
  // A later view with another scheme is refused, because the shared context only serves the scheme
  // it was registered for.
  if (g_context != nullptr) {
    if (app_scheme != g_app_scheme) {
      return err("the application scheme \"" + app_scheme + "\" differs from \"" + g_app_scheme +
                 "\" of the first web view");
    }
    return g_context;
  }
  // The lookup happens before any context is made. If the extension is missing, g_context stays
  // null and the next call tries again.
  const std::optional<std::string> folder = extension_folder();
  if (!folder) {
    return err(std::string("the command bridge's web-process extension ") + kExtensionFile +
               " was found neither in " + kExtensionFolder + " beside the executable nor in " +
               TRELLIS_WEB_EXTENSION_BUILD_DIR);
  }
  WebKitWebContext* context = new_web_context(setup);
  // This must be set before any web view starts a web process, or the extension is never loaded.
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  keep_website_data(context, setup);
  handle_downloads(context);
  webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
  // The context is published only after every registration on it has been done.
  g_context = context;
  g_app_scheme = app_scheme;
  return g_context;
}

Result<void> attach_webview(WindowRecord& record, const WindowDefinition& definition) {
  auto context = web_context(scheme_of(record.setup.origin), record.setup);
  if (!context) return Err(std::move(context).error());

  // Order matters: the frame guard runs first, then the IPC bootstrap and the clipboard script,
  // then the application's init scripts in their given order. As a result, those scripts can
  // already use the bridge.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_script(manager, app_page_frame_guard(record.setup.origin));
  add_script(manager, scripts::ipc_bootstrap_script());
  add_script(manager, clipboard_read_script());
  for (const std::string& script : record.setup.init_scripts) add_script(manager, script);

  WebKitSettings* settings = webkit_settings_new();
  if (definition.user_agent)
    webkit_settings_set_user_agent(settings, definition.user_agent->c_str());
  // Developer extras stay off unless the definition asks for them.
  webkit_settings_set_enable_developer_extras(settings, definition.devtools.value_or(false));
  if (definition.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.value(),
                              "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  record.view = WEBKIT_WEB_VIEW(view);
  // Transparency wins with a fully clear colour. Otherwise the 0–255 channels are scaled to 0–1:
  // red 255 with alpha 128 gives 1.0 and about 0.502. With neither option set, WebKit's own
  // background stays.
  if (definition.transparent || definition.background_color) {
    GdkRGBA color{0, 0, 0, 0};
    if (definition.background_color && !definition.transparent) {
      const Color& c = *definition.background_color;
      color = {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    }
    webkit_web_view_set_background_color(record.view, &color);
  }
  // No data pointer is passed; the handler finds the record by its view, so a view whose record is
  // gone is ignored.
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_view_drawn), nullptr);
  connect_new_window_requests(record);
  connect_process_recovery(record);
  connect_permissions(record);
  // From here the window owns the view, so destroying the window also destroys the view.
  gtk_container_add(GTK_CONTAINER(record.window), view);
  return {};
}

}  // namespace trellis::gtk

namespace trellis::backend {

// WebKitGTK takes a scheme of the application's own, registered as secure and CORS-enabled.
std::string_view app_origin() { return "trellis://localhost"; }

// A webview id with no window record, such as a closed window, is silently ignored.
void eval(WebviewId webview, std::string script) {
  if (auto* record = gtk::find_window_by_webview(webview)) {
    gtk::compat::evaluate_script(record->view, script);
  }
}

}  // namespace trellis::backend
