// The application side of the command bridge's transport: calls that the web-process extension
// forwards, with the calling document's URL and origin kind from the engine, become IpcRequests;
// answers go back as the message's reply, on the loop thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "gtk_backend.hpp"
#include "trellis/json.hpp"

namespace trellis::gtk {
namespace {

constexpr const char* kCallMessage = "trellis:ipc";
constexpr const char* kReplyMessage = "trellis:reply";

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
      send(message_, webview_, ok, json);
      return;
    }
    WebKitUserMessage* message = WEBKIT_USER_MESSAGE(g_object_ref(message_));
    const backend::WebviewId webview = webview_;
    auto deliver = [message, webview, ok, json = std::move(json)] {
      send(message, webview, ok, json);
      g_object_unref(message);
    };
    backend::post(std::move(deliver));
  }

 private:
  static void send(WebKitUserMessage* message, backend::WebviewId webview, bool ok,
                   const std::string& json) {
    // A web view that has gone has no page left to answer.
    if (find_window_by_webview(webview) == nullptr) return;
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kReplyMessage, g_variant_new("(bs)", ok, json.c_str())));
  }

  WebKitUserMessage* message_;
  backend::WebviewId webview_;
  std::atomic<bool> answered_{false};
};

std::vector<std::pair<std::string, std::string>> parse_headers(const char* text) {
  std::vector<std::pair<std::string, std::string>> headers;
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return headers;
  for (const auto& [name, value] : parsed.items()) {
    headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  }
  return headers;
}

}  // namespace

bool receive_ipc_message(WindowRecord& record, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssssb)"))) {
    return false;
  }
  const char* frame_url = nullptr;
  const char* command = nullptr;
  const char* payload = nullptr;
  const char* headers = nullptr;
  gboolean opaque_origin = TRUE;
  g_variant_get(parameters, "(&s&s&s&sb)", &frame_url, &command, &payload, &headers,
                &opaque_origin);

  backend::IpcRequest request;
  request.frame_url = frame_url;
  request.opaque_origin = opaque_origin != FALSE;
  request.command = command;
  request.payload = payload;
  request.headers = parse_headers(headers);
  auto pending = std::make_shared<PendingReply>(message, record.webview_id);
  request.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  if (!record.setup.on_ipc) {
    pending->answer(false, "\"the web view takes no commands\"");
    return true;
  }
  auto& on_ipc = record.setup.on_ipc;
  guard([&] { on_ipc(std::move(request)); });
  return true;
}

}  // namespace trellis::gtk
