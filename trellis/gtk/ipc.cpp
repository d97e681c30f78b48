// The application side of the command bridge's transport: calls that the web-process extension
// forwards, with the calling document's URL and origin kind from the engine, become IpcRequests;
// answers go back as the message's reply, on the loop thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk_backend.hpp"
#include "ipc_wire.hpp"
#include "trellis/call_limit.hpp"
#include "trellis/json.hpp"

namespace trellis::gtk {
namespace {

// The reply channel of one call. Its last reference may go on any thread; the message is only
// touched on the loop thread.
class PendingReply {
 public:
  PendingReply(WebKitUserMessage* message, backend::WebviewId webview)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), webview_(webview) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    WebKitUserMessage* message = message_;
    const backend::WebviewId webview = webview_;
    const bool answered = answered_.load();
    auto finish = [message, webview, answered] {
      // Every call ends in one answer, also when the runtime dropped its side without one.
      if (!answered) send(message, webview, false, "\"the call was dropped without an answer\"");
      g_object_unref(message);
    };
    if (backend::is_loop_thread()) {
      finish();
    } else if (!backend::post(finish)) {
      // The loop has gone, and with it the web process's connection: let the message leak rather
      // than finalise a toolkit object off the loop thread.
    }
  }

  void answer(bool ok, std::string json) {
    if (answered_.exchange(true)) return;
    if (backend::is_loop_thread()) {
      send(message_, webview_, ok, std::move(json));
      return;
    }
    WebKitUserMessage* message = WEBKIT_USER_MESSAGE(g_object_ref(message_));
    const backend::WebviewId webview = webview_;
    auto deliver = [message, webview, ok, json = std::move(json)]() mutable {
      send(message, webview, ok, std::move(json));
      g_object_unref(message);
    };
    backend::post(std::move(deliver));
  }

 private:
  static void send(WebKitUserMessage* message, backend::WebviewId webview, bool ok,
                   std::string json) {
    // A web view that has gone has no page left to answer.
    if (find_window_by_webview(webview) == nullptr) return;
    // The reply's bytes are the text itself, handed over without a copy.
    json.push_back('\0');
    json.push_back(ok ? '\1' : '\0');
    auto* owned = new std::string(std::move(json));
    GVariant* parameters = g_variant_new_from_data(
        G_VARIANT_TYPE_BYTESTRING, owned->data(), owned->size(), TRUE,
        [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(wire::kReplyMessage, parameters));
  }

  WebKitUserMessage* message_;
  backend::WebviewId webview_;
  std::atomic<bool> answered_{false};
};

}  // namespace

namespace {

// The extension reports that a document it named has gone.
bool receive_gone_message(WindowRecord& record, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    return false;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
  const auto fields = wire::read_fields<1>(bytes, size);
  if (!fields || !record.setup.on_document_gone) return fields.has_value();
  auto& gone = record.setup.on_document_gone;
  guard([&] { gone(std::string((*fields)[0])); });
  return true;
}

// The script that runs the listeners' callbacks in their document, with one payload for all.
std::string event_script(const backend::EventDelivery& delivery) {
  const std::string name =
      Json(delivery.event).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string script = "(function(i,p){";
  for (const auto& listener : delivery.listeners) {
    // A callback that throws leaves the others to run; its error is reported as unhandled.
    script += "try{i.runCallback(" + std::to_string(listener.handler) + ",{event:" + name +
              ",id:" + std::to_string(listener.id) + ",payload:p})}catch(e){Promise.reject(e)}";
  }
  script += "})(window.__TRELLIS_INTERNALS__,";
  script += *delivery.payload;
  script += ")";
  return script;
}

}  // namespace

bool receive_ipc_message(WindowRecord& record, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, wire::kGoneMessage) == 0) return receive_gone_message(record, message);
  if (g_strcmp0(name, wire::kCallMessage) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    return false;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
  const std::optional<wire::CallFields> fields = wire::read_call(bytes, size);
  if (!fields) return false;

  // The extension keeps larger calls in the web process; one that arrives all the same did not
  // come through it, and is answered before anything of it is copied.
  const bool too_large =
      (*fields)[1].size() + (*fields)[2].size() + (*fields)[3].size() > kMaxCallBytes;

  backend::IpcRequest request;
  request.frame_url = (*fields)[0];
  // Anything but the extension's "0" counts as an opaque origin: such a caller fits no grant.
  request.opaque_origin = (*fields)[4] != "0";
  // And anything but its "1" counts as a child frame.
  request.child_frame = (*fields)[5] != "1";
  request.document = (*fields)[6];
  if (!too_large) {
    request.command = (*fields)[1];
    request.headers = (*fields)[2];
    request.payload = (*fields)[3];
  }
  auto pending = std::make_shared<PendingReply>(message, record.webview_id);
  request.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  if (too_large) {
    pending->answer(false, "\"the web process sent a call above the size limit\"");
    return true;
  }
  if (!record.setup.on_ipc) {
    pending->answer(false, "\"the web view takes no commands\"");
    return true;
  }
  auto& on_ipc = record.setup.on_ipc;
  guard([&] { on_ipc(std::move(request)); });
  return true;
}

}  // namespace trellis::gtk

namespace trellis::backend {

// Through the extension, which runs the script only in the document it names while that is its
// frame's current document.
void deliver_event(WebviewId webview, const std::string& document, const EventDelivery& delivery) {
  gtk::WindowRecord* record = gtk::find_window_by_webview(webview);
  if (record == nullptr || record->view == nullptr) return;
  const std::string script = gtk::event_script(delivery);
  const gtk::wire::EventFields fields{document, script};
  const std::size_t size = gtk::wire::fields_size(fields);
  auto* bytes = static_cast<char*>(g_malloc(size));
  gtk::wire::write_fields(fields, bytes);
  GVariant* parameters =
      g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, size, TRUE, g_free, bytes);
  webkit_web_view_send_message_to_page(
      record->view, webkit_user_message_new(gtk::wire::kEventMessage, parameters), nullptr, nullptr,
      nullptr);
}

}  // namespace trellis::backend
