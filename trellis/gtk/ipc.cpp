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

bool receive_ipc_message(WindowRecord& record, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), wire::kCallMessage) != 0) return false;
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
