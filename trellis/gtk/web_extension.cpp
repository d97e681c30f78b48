// Trellis's web-process extension: the native half of the command bridge inside the web process.
// It places a send function on every document's window object; each call goes to the application
// together with the URL of the document that made the function, whether that document's origin
// is opaque and whether it is the page's top document, all as the engine records them, so the
// application judges the caller by the document itself and never by what the page wrote.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard_grant.hpp"
#include "ipc_wire.hpp"
#include "trellis/call_limit.hpp"

namespace {

namespace wire = trellis::gtk::wire;

constexpr const char* kSendFunction = "__trellis_ipc_send";

// The frame a send function was made for. The page is held weakly: the function may outlive it.
// The document it was made for is not recorded here: a function lives in the JavaScript global
// object of its document, which the engine ties to that document for good, and each call compares
// that global object with the frame's current one.
struct Binding {
  WebKitWebPage* page = nullptr;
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

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          g_snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// A world of the extension's own: no page script runs in it, so what it reads of the document
// (its URL, its origin) comes from the engine and not from anything the page defined.
WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("trellis-bridge");
  return world;
}

// webkit_frame_get_js_context_for_script_world() crashes the web process for a frame that has no
// document in this process any more (one taken out of its page, say): the older call that gives the
// engine's raw global context answers NULL for such a frame instead, so it is asked first.
bool has_global_object(WebKitFrame* frame, WebKitScriptWorld* world) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool has = webkit_frame_get_javascript_context_for_script_world(frame, world) != nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return has;
}

// The extension's names for documents. A document that calls the bridge gets a serial number of
// this web process, kept in its global object of the extension's own world: the engine makes that
// object with the document and drops it with it, and no page script reaches it. The application
// knows the document as "<process>-<frame>-<serial>": this process's random name, the frame's id
// in this process and the serial, so that no two documents it hears of share a name.
constexpr const char* kSerialProperty = "__trellisDocument";

WebKitWebExtension* g_extension = nullptr;
guint64 g_next_serial = 1;

const std::string& process_name() {
  static const std::string name = [] {
    gchar* text = g_strdup_printf("%08x%08x", g_random_int(), g_random_int());
    std::string made(text);
    g_free(text);
    return made;
  }();
  return name;
}

std::string document_name(guint64 frame_id, std::string_view serial) {
  return process_name() + "-" + std::to_string(frame_id) + "-" + std::string(serial);
}

struct CallingDocument {
  std::string url;
  bool opaque_origin = false;
  std::string serial;
};

// The frame's current document as the engine records it: its URL and whether its origin is opaque
// (a sandboxed frame without allow-same-origin, a data: URL), which no grant may match by URL, and
// its serial, given now if it has none. One string says all: the serial, a space, "o" or "u"
// (opaque or not), then the URL.
std::optional<CallingDocument> current_document(WebKitFrame* frame) {
  if (!has_global_object(frame, own_world())) return std::nullopt;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, own_world());
  const std::string fresh = std::to_string(g_next_serial);
  const std::string script =
      std::string("(self.") + kSerialProperty + " || (self." + kSerialProperty + " = '" + fresh +
      "')) + ' ' + (self.origin === 'null' ? 'o' : 'u') + String(document.URL)";
  std::optional<CallingDocument> document;
  JSCValue* value = jsc_context_evaluate(context, script.c_str(), gssize(script.size()));
  if (value != nullptr && jsc_value_is_string(value) &&
      jsc_context_get_exception(context) == nullptr) {
    gchar* text = jsc_value_to_string(value);
    const char* space = text != nullptr ? std::strchr(text, ' ') : nullptr;
    if (space != nullptr && space != text && (space[1] == 'o' || space[1] == 'u')) {
      document = CallingDocument{space + 2, space[1] == 'o',
                                 std::string(static_cast<const char*>(text), space)};
      if (document->serial == fresh) ++g_next_serial;
    }
    g_free(text);
  }
  jsc_context_clear_exception(context);
  if (value != nullptr) g_object_unref(value);
  g_object_unref(context);
  return document;
}

// The serial of the frame's current document: empty when it has none (it never called), nothing
// when the frame has no document in this process.
std::optional<std::string> current_serial(WebKitFrame* frame) {
  if (!has_global_object(frame, own_world())) return std::nullopt;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, own_world());
  std::string serial;
  JSCValue* value = jsc_context_get_value(context, kSerialProperty);
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    if (text != nullptr) serial = text;
    g_free(text);
  }
  jsc_context_clear_exception(context);
  if (value != nullptr) g_object_unref(value);
  g_object_unref(context);
  return serial;
}

// Frames whose current document has called the bridge, by frame id, and that document's serial:
// what the application may still deliver to.
struct CallingFrame {
  WebKitFrame* frame = nullptr;  // a reference of ours
  guint64 page_id = 0;
  std::string serial;
};

std::map<guint64, CallingFrame>& calling_frames() {
  static std::map<guint64, CallingFrame> frames;
  return frames;
}

void tell_gone(WebKitWebPage* page, const std::string& document) {
  if (page == nullptr) return;
  const wire::Fields<1> fields{document};
  const std::size_t size = wire::fields_size(fields);
  auto* bytes = static_cast<char*>(g_malloc(size));
  wire::write_fields(fields, bytes);
  GVariant* parameters =
      g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, size, TRUE, g_free, bytes);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(wire::kGoneMessage, parameters), nullptr, nullptr, nullptr);
}

void forget_frame(std::map<guint64, CallingFrame>::iterator it) {
  const CallingFrame& entry = it->second;
  tell_gone(webkit_web_extension_get_page(g_extension, entry.page_id),
            document_name(it->first, entry.serial));
  g_object_unref(entry.frame);
  calling_frames().erase(it);
}

// A document called from its frame: the frame's earlier calling document, if another, is gone.
void note_calling_document(WebKitWebPage* page, WebKitFrame* frame, const std::string& serial) {
  const guint64 id = webkit_frame_get_id(frame);
  auto& frames = calling_frames();
  if (auto it = frames.find(id); it != frames.end()) {
    if (it->second.serial == serial) return;
    forget_frame(it);
  }
  frames.emplace(
      id, CallingFrame{WEBKIT_FRAME(g_object_ref(frame)), webkit_web_page_get_id(page), serial});
}

// A new document in some frame: every calling document that is no longer its frame's current one
// (the frame navigated, or was taken out of the page) is gone, and the application hears of it.
void forget_left_documents() {
  auto& frames = calling_frames();
  for (auto it = frames.begin(); it != frames.end();) {
    const auto next = std::next(it);
    const std::optional<std::string> serial = current_serial(it->second.frame);
    if (!serial || *serial != it->second.serial) forget_frame(it);
    it = next;
  }
}

// An event script of the application for the document it names: run there while that document is
// still its frame's current one, else dropped, and the application told that the document is gone.
void deliver_to_document(WebKitWebPage* page, std::string_view document, std::string_view script) {
  auto& frames = calling_frames();
  std::optional<guint64> frame_id;
  std::string_view serial;
  const std::string own = process_name() + "-";
  if (document.substr(0, own.size()) == own) {
    const std::string_view rest = document.substr(own.size());
    const std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
      frame_id = g_ascii_strtoull(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
      serial = rest.substr(dash + 1);
    }
  }
  const auto it = frame_id ? frames.find(*frame_id) : frames.end();
  if (it == frames.end() || it->second.serial != serial) {
    tell_gone(page, std::string(document));
    return;
  }
  WebKitFrame* frame = it->second.frame;
  WebKitScriptWorld* page_world = webkit_script_world_get_default();
  if (current_serial(frame) != it->second.serial || !has_global_object(frame, page_world)) {
    forget_frame(it);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, page_world);
  JSCValue* result = jsc_context_evaluate(context, script.data(), gssize(script.size()));
  jsc_context_clear_exception(context);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), wire::kEventMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    return TRUE;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
  if (const auto fields = wire::read_fields<2>(bytes, size)) {
    deliver_to_document(page, (*fields)[0], (*fields)[1]);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

// Whether the send function now running belongs to the frame's current document. The engine runs
// a native function in the global object it was created in, whoever calls it; a document that has
// been replaced in its frame (navigated away from, its function kept by another page) keeps its own
// global object, and the frame's current document has a new one.
bool made_by_current_document(WebKitFrame* frame) {
  WebKitScriptWorld* page_world = webkit_script_world_get_default();
  if (!has_global_object(frame, page_world)) return false;
  JSCContext* running = jsc_context_get_current();
  JSCContext* current = webkit_frame_get_js_context_for_script_world(frame, page_world);
  const bool same = running != nullptr && current != nullptr && running == current;
  if (current != nullptr) g_object_unref(current);
  return same;
}

void settle(JSCValue* callback, bool ok, const char* json) {
  JSCValue* result =
      jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, json, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* callback = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    settle(callback, false, json_string(error ? error->message : "no reply").c_str());
    g_clear_error(&error);
  } else {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    gsize size = 0;
    const char* bytes = nullptr;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
      bytes = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
    }
    if (bytes != nullptr && size >= 3 && bytes[size - 2] == '\0' &&
        (bytes[size - 1] == 0 || bytes[size - 1] == 1)) {
      // The answer's text goes to the page from the message's own bytes.
      settle(callback, bytes[size - 1] == 1, bytes);
    } else {
      settle(callback, false, json_string("malformed reply from the application").c_str());
    }
    g_object_unref(reply);
  }
  g_object_unref(callback);
}

// __trellis_ipc_send(command, payload, headers, callback): the JSON texts go to the application
// unchanged; callback(ok, json) receives its answer. A call whose document is no longer its
// frame's current one is refused here and never reaches the application.
void send(const char* command, const char* payload, const char* headers, JSCValue* callback,
          gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  if (callback == nullptr || !jsc_value_is_function(callback)) {
    jsc_context_throw(jsc_context_get_current(), "the command bridge needs a callback function");
    return;
  }
  if (binding->page == nullptr) {
    settle(callback, false, json_string("the page is gone").c_str());
    return;
  }
  const std::string name = command ? command : "";
  auto refuse = [&](const char* why) {
    settle(callback, false, json_string(("Command " + name + " refused: " + why).c_str()).c_str());
  };
  const std::string_view payload_text = payload ? payload : "";
  const std::string_view headers_text = headers ? headers : "";
  // Whatever reached this function, a call larger than the limit stays in this process.
  if (name.size() + headers_text.size() + payload_text.size() > trellis::kMaxCallBytes) {
    settle(callback, false, json_string(trellis::kCallTooLargeError).c_str());
    return;
  }
  if (!made_by_current_document(binding->frame)) {
    refuse("the document that sent it is no longer the current document of its frame");
    return;
  }
  const std::optional<CallingDocument> document = current_document(binding->frame);
  if (!document) {
    refuse("the calling document is unknown");
    return;
  }
  note_calling_document(binding->page, binding->frame, document->serial);
  const std::string document_id = document_name(webkit_frame_get_id(binding->frame),
                                                document->serial);
  const wire::CallFields fields{document->url,
                                name,
                                headers_text,
                                payload_text,
                                document->opaque_origin ? "1" : "0",
                                webkit_frame_is_main_frame(binding->frame) ? "1" : "0",
                                document_id};
  const std::size_t size = wire::call_size(fields);
  auto* bytes = static_cast<char*>(g_malloc(size));
  wire::write_call(fields, bytes);
  GVariant* parameters =
      g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, size, TRUE, g_free, bytes);
  WebKitUserMessage* message = webkit_user_message_new(wire::kCallMessage, parameters);
  webkit_web_page_send_message_to_view(binding->page, message, nullptr, on_reply,
                                       g_object_ref(callback));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  forget_left_documents();
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new Binding{page, WEBKIT_FRAME(g_object_ref(frame))};
  g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&binding->page));
  JSCValue* function = jsc_value_new_function(context, kSendFunction, G_CALLBACK(send), binding,
                                              free_binding, G_TYPE_NONE, 4, G_TYPE_STRING,
                                              G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(context, kSendFunction, function);
  g_object_unref(function);
  trellis::gtk::clipboard::bind(page, frame, context);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  // The application's events reach documents through their pages.
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // Only the page's own world: scripts of other worlds never reach the bridge.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
