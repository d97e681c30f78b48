// The web process's half of reading the clipboard: the verdict on the document about to read,
// from the engine's frames and the frame element's `allow` attribute (see clipboard_grant.hpp).
#include "clipboard_grant.hpp"

#include <cstdlib>
#include <string>

namespace trellis::gtk::clipboard {
namespace {

// A world of its own: what it reads of the documents comes from the engine and the markup, not
// from anything the pages defined.
WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("trellis-clipboard");
  return world;
}

// As in the bridge: the older call answers NULL for a frame that has no document in this process,
// where the newer one would crash the process.
bool has_global_object(WebKitFrame* frame, WebKitScriptWorld* world) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool has = webkit_frame_get_javascript_context_for_script_world(frame, world) != nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return has;
}

struct Binding {
  WebKitWebPage* page = nullptr;  // weak: the function may outlive it
  WebKitFrame* frame = nullptr;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  if (binding->page != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(binding->page),
                                 reinterpret_cast<gpointer*>(&binding->page));
  }
  g_object_unref(binding->frame);
  delete binding;
}

// The frame's place among the frames of its parent, which must be the top document, and the
// origin of its document: "<index> <origin>", or "" for a frame deeper down.
constexpr const char* kPlaceScript = R"((() => {
  if (window.parent !== window.top || window.parent === window) return '';
  for (let i = 0; i < window.parent.length; i += 1) {
    if (window.parent[i] === window) return i + ' ' + self.origin;
  }
  return '';
})())";

// In the top document: whether the frame element that holds child `index` grants clipboard-read
// to a document of `origin`. An allowlist of the attribute names origins, '*', 'self' (the top
// document's origin), 'src' (the origin of the element's src) or 'none'; none given means 'src'.
constexpr const char* kAllowFunction = R"(((index, origin) => {
  const child = window[index];
  const element = child && Array.from(document.querySelectorAll('iframe, frame'))
                             .find((candidate) => candidate.contentWindow === child);
  if (!element || origin === 'null') return false;
  let source = 'null';
  try {
    source = new URL(element.getAttribute('src') || 'about:blank', document.baseURI).origin;
  } catch (error) {
    return false;
  }
  for (const directive of (element.getAttribute('allow') || '').split(';')) {
    const [feature, ...allowlist] = directive.trim().split(/\s+/);
    if (feature !== 'clipboard-read') continue;
    for (const entry of allowlist.length > 0 ? allowlist : ["'src'"]) {
      if (entry === '*' || (entry === "'src'" && origin === source) ||
          (entry === "'self'" && origin === self.origin)) {
        return true;
      }
      try {
        if (new URL(entry).origin === origin) return true;
      } catch (error) {
        // not an origin
      }
    }
  }
  return false;
}))";

std::string evaluate_text(JSCContext* context, const char* script) {
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value) &&
      jsc_context_get_exception(context) == nullptr) {
    gchar* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
  }
  jsc_context_clear_exception(context);
  if (value != nullptr) g_object_unref(value);
  return text;
}

bool may_read(WebKitWebPage* page, WebKitFrame* frame) {
  if (webkit_frame_is_main_frame(frame) || !has_global_object(frame, own_world())) return false;
  JSCContext* own = webkit_frame_get_js_context_for_script_world(frame, own_world());
  const std::string place = evaluate_text(own, kPlaceScript);
  g_object_unref(own);
  const auto space = place.find(' ');
  if (space == std::string::npos || space == 0) return false;
  const int index = std::atoi(place.substr(0, space).c_str());
  const std::string origin = place.substr(space + 1);

  // Deprecated ahead of site isolation, which would put frames of other origins into processes of
  // their own; this engine keeps every frame of the page in this process.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* top = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (top == nullptr || !has_global_object(top, own_world())) return false;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(top, own_world());
  bool allowed = false;
  JSCValue* function = jsc_context_evaluate(context, kAllowFunction, -1);
  if (function != nullptr && jsc_value_is_function(function)) {
    JSCValue* result = jsc_value_function_call(function, G_TYPE_INT, index, G_TYPE_STRING,
                                               origin.c_str(), G_TYPE_NONE);
    allowed = result != nullptr && jsc_context_get_exception(context) == nullptr &&
              jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
    if (result != nullptr) g_object_unref(result);
  }
  jsc_context_clear_exception(context);
  if (function != nullptr) g_object_unref(function);
  g_object_unref(context);
  return allowed;
}

// Whether the function now running belongs to its frame's current document: a function kept from
// a document that has left its frame speaks for nobody.
bool made_by_current_document(WebKitFrame* frame) {
  WebKitScriptWorld* page_world = webkit_script_world_get_default();
  if (!has_global_object(frame, page_world)) return false;
  JSCContext* running = jsc_context_get_current();
  JSCContext* current = webkit_frame_get_js_context_for_script_world(frame, page_world);
  const bool same = running != nullptr && current != nullptr && running == current;
  if (current != nullptr) g_object_unref(current);
  return same;
}

void announce(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  if (binding->page == nullptr) return;
  const bool allowed =
      made_by_current_document(binding->frame) && may_read(binding->page, binding->frame);
  webkit_web_page_send_message_to_view(
      binding->page, webkit_user_message_new(kReadMessage, g_variant_new_boolean(allowed)), nullptr,
      nullptr, nullptr);
}

}  // namespace

void bind(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
  auto* binding = new Binding{page, WEBKIT_FRAME(g_object_ref(frame))};
  g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&binding->page));
  JSCValue* function = jsc_value_new_function(context, kAnnounceFunction, G_CALLBACK(announce),
                                              binding, free_binding, G_TYPE_NONE, 0);
  jsc_context_set_value(context, kAnnounceFunction, function);
  g_object_unref(function);
}

}  // namespace trellis::gtk::clipboard
