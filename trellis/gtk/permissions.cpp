// What a page may use beyond its document: the engine asks the application through the web view's
// permission requests. Reading the clipboard is allowed to the document that the web-process
// extension has just announced as granted by its frame's `allow` attribute (clipboard_grant.hpp);
// every other request (notifications, microphone, camera, location, the rest) is refused.
#include <webkit2/webkit2.h>

#include <string>

#include "clipboard_grant.hpp"
#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

// The engine asks right after the read that the extension announced, in the same turn of the web
// process; an announcement older than this belongs to a read that never asked.
constexpr gint64 kAnnouncementLifetime = 5 * G_USEC_PER_SEC;
constexpr const char* kAnnouncementKey = "trellis-clipboard-announcement";

struct Announcement {
  bool allowed = false;
  gint64 at = 0;
};

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    // Each announcement answers one request at most.
    auto* announced =
        static_cast<Announcement*>(g_object_steal_data(G_OBJECT(view), kAnnouncementKey));
    const bool allowed = announced != nullptr && announced->allowed &&
                         g_get_monotonic_time() - announced->at < kAnnouncementLifetime;
    delete announced;
    if (allowed) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

// The clipboard's read functions announce each read through the extension's function, which this
// script takes off the window object first. A page that reached the engine's own functions another
// way would only read unannounced, and be refused.
std::string clipboard_read_script() {
  return std::string(R"((function () {
  'use strict';
  const announce = window.)") +
         clipboard::kAnnounceFunction + R"(;
  delete window.)" +
         clipboard::kAnnounceFunction + R"(;
  if (typeof announce !== 'function' || typeof Clipboard !== 'function') {
    return;
  }
  const prototype = Clipboard.prototype;
  for (const name of ['read', 'readText']) {
    const original = prototype[name];
    if (typeof original !== 'function') {
      continue;
    }
    const wrapped = {
      [name](...args) {
        announce();
        return original.apply(this, args);
      },
    }[name];
    Object.defineProperty(prototype, name, {
      value: wrapped, writable: true, enumerable: true, configurable: true,
    });
  }
})();)";
}

bool receive_permission_message(WindowRecord& record, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), clipboard::kReadMessage) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const bool allowed = parameters != nullptr &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(parameters);
  g_object_set_data_full(G_OBJECT(record.view), kAnnouncementKey,
                         new Announcement{allowed, g_get_monotonic_time()},
                         [](gpointer data) { delete static_cast<Announcement*>(data); });
  return true;
}

void connect_permissions(WindowRecord& record) {
  g_signal_connect(record.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace trellis::gtk
