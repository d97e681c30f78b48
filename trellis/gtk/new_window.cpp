// Requests for another window. A web view here never opens a second one: a script's window.open,
// a link or form aimed at a new browsing context, a middle click on a link and the context menu's
// entries that would open one all hand their URL to the web view's setup, which gives it to the
// system's handler when the opener admits it and opens nothing otherwise. Context-menu entries
// whose URL would open nothing are taken out of the menu, so none stays that does nothing.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

bool admits(WindowRecord& record, const char* uri) {
  if (uri == nullptr || *uri == '\0' || !record.setup.admits_new_window) return false;
  bool admitted = false;
  guard([&] { admitted = record.setup.admits_new_window(uri); });
  return admitted;
}

// The URL a navigation that asks for a new window would load, handed over instead. A page asks
// only from a person's click or key: the engine blocks a script's request for a window made
// without one (its setting javascript-can-open-windows-automatically stays off). The context
// menu's requests carry no gesture, though a person chose them. A form that posts carries a body
// that no system handler takes: it opens nothing rather than a bare GET of its action.
void hand_over(WebKitWebView* view, WebKitNavigationAction* action) {
  WindowRecord* record = find_window_by_view(view);
  if (record == nullptr || !record->setup.open_new_window) return;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || *uri == '\0') return;
  const char* method = webkit_uri_request_get_http_method(request);
  if (method != nullptr && g_ascii_strcasecmp(method, "GET") != 0) return;
  const std::string url(uri);
  guard([&] { record->setup.open_new_window(url); });
}

// window.open and every other request the engine turns into a new web view: none is made.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  hand_over(view, action);
  return nullptr;
}

// A link or form aimed at a browsing context that does not exist, and a middle click on a link
// (which the engine would otherwise follow in place).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool middle_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_mouse_button(action) == 2;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !middle_click) return FALSE;
  webkit_policy_decision_ignore(decision);
  hand_over(view, action);
  return TRUE;
}

// The URL a context-menu entry would open in a new window, if the menu knows it.
const char* new_window_target(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return webkit_hit_test_result_get_image_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return webkit_hit_test_result_get_media_uri(hit);
    default:
      return nullptr;
  }
}

bool opens_new_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

// Entries that would open a new window stay only where their URL goes to the system's handler:
// the engine then asks for the window, and the request is handed over. "Open Frame in New
// Window" always goes, since the menu does not tell which address the frame shows.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  WindowRecord* record = find_window_by_view(view);
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    if (!opens_new_window(action)) continue;
    if (record == nullptr || !admits(*record, new_window_target(action, hit))) {
      dropped.push_back(entry);
    }
  }
  for (WebKitContextMenuItem* entry : dropped) webkit_context_menu_remove(menu, entry);
  return FALSE;
}

}  // namespace

void connect_new_window_requests(WindowRecord& record) {
  g_signal_connect(record.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(record.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace trellis::gtk
