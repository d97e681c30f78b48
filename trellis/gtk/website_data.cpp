// What the web views keep of the sites they show: the service's cookies live in the application's
// data folder, and the service's frame may keep them although the local page is its top document.
//
// The engine keeps cookies only in memory unless it is given a file for them. And it judges every
// cookie of the service's frame a third party's (the top document is the application's own
// scheme), so by default the service could not keep even a session cookie. The frame is the
// application's content, not a tracker on someone else's page: cookies are taken from every site,
// as WebView2 does by default on Windows.
//
// The frame's localStorage and IndexedDB stay the engine's own affair: WebKit keeps a
// third-party frame's storage in memory for as long as the process runs (its storage blocking
// policy, which WebKitGTK does not let an application change), partitioned under the local page.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gtk_backend.hpp"

namespace trellis::gtk {

void keep_website_data(WebKitWebContext* context, const backend::WebviewSetup& setup) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  if (setup.ephemeral || webkit_website_data_manager_is_ephemeral(data) ||
      setup.data_directory.empty()) {
    return;
  }
  g_mkdir_with_parents(setup.data_directory.c_str(), 0700);
  gchar* file = g_build_filename(setup.data_directory.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(cookies, file,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(file);
}

}  // namespace trellis::gtk
