// The running application behind App, AppHandle and the window handles: its context and plugins,
// its window table, the page listeners, and the loop's event handling. Internal to Trellis.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/backend.hpp"
#include "trellis/app.hpp"
#include "trellis/context.hpp"
#include "trellis/event.hpp"
#include "trellis/invoke.hpp"
#include "trellis/plugin.hpp"
#include "trellis/window.hpp"

namespace trellis::detail {

// Whether `url` belongs to the application's own origin (backend::app_origin()): pages served from
// there are the local pages of the grants.
bool is_app_origin(std::string_view url);
// Whether `url` is a page of `origin` (same scheme, host and port, no credentials; a scheme's
// default port counts as none).
bool is_page_of_origin(std::string_view url, std::string_view origin);

// The one-shot answer of a page call, shared by every copy of its InvokeResolver.
class Responder {
 public:
  using Reply = std::function<void(bool ok, std::string json)>;
  Responder(Reply reply, std::string command)
      : reply_(std::move(reply)), command_(std::move(command)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // A call nobody answered is rejected rather than left pending in the page.
  ~Responder();

  // Sends the first answer; later ones are dropped. Returns whether this one was sent.
  bool answer(bool ok, const Json& value);
  bool answered() const { return answered_.load(); }

 private:
  Reply reply_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

// JSON text for the page: invalid UTF-8 in strings is replaced rather than thrown on.
std::string to_page_json(const Json& value);

// Parses a call's argument text. Empty text is an empty object. Nesting is limited so that no
// later recursive walk of the value (copy, dump) can exhaust the stack.
Result<Json> parse_payload(std::string_view text);
inline constexpr int kMaxPayloadDepth = 128;

// An event name as pages may use it: the characters of is_valid_event_name, at most
// kMaxEventNameBytes of them; the error says which rule it breaks.
Result<void> validate_event_name(std::string_view event);

enum class WindowOp { Minimize, Maximize, Unmaximize, StartDragging, Close };

struct PluginSlot {
  std::unique_ptr<Plugin> plugin;
  bool initialized = false;
};

// What one document may hold in the runtime. The window's own page holds one listener (its resize
// subscription) and the service's application a few dozen at most; names are identifiers such as
// "trellis://resize". A document at every bound holds about 100 KB of listeners, so a page cannot
// grow the application by much more than its frames times that.
inline constexpr std::size_t kMaxListenersPerDocument = 256;
inline constexpr std::size_t kMaxEventNameBytes = 256;
// Channel data waits for its one fetch: a document that asked for data fetches it at once, so a
// few pending items are normal and 64 are far more than any page waits for.
inline constexpr std::size_t kMaxChannelDataPerDocument = 64;

// A document of one web view, as the backend names it.
struct DocumentKey {
  backend::WebviewId webview = 0;
  std::string document;
  friend bool operator==(const DocumentKey&, const DocumentKey&) = default;
  friend auto operator<=>(const DocumentKey&, const DocumentKey&) = default;
};

// Data waiting to be fetched by the document it was made for, under an id of 128 random bits.
struct ChannelQueue {
  struct Item {
    DocumentKey owner;
    Json data;
  };
  std::mutex mutex;
  std::map<std::string, Item, std::less<>> pending;
};

// Scopes of the platform's own file-system access (asset protocol and the like). This platform
// configures none: the record exists so plugins have one place to look.
struct ScopeRecord {
  std::vector<std::string> allowed_paths;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(ApplicationContext context, InvokeHandler handler, SetupHook setup);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  static Runtime& of(const AppHandle& app) { return *app.runtime_; }
  static Runtime& of(const Webview& webview) { return *webview.runtime_; }
  static backend::WindowId window_id(const Webview& webview) { return webview.window_id_; }
  static backend::WebviewId webview_id(const Webview& webview) { return webview.webview_id_; }
  const ApplicationContext& context() const { return context_; }

  // --- build ---
  std::vector<PluginSlot>& plugins() { return plugins_; }
  Plugin* find_plugin(std::string_view name) const;
  void set_command_line_args(std::vector<std::string> args) { args_ = std::move(args); }
  const std::vector<std::string>& command_line_args() const { return args_; }
  ChannelQueue& channels() { return channels_; }
  ScopeRecord& scopes() { return scopes_; }

  // --- loop ---
  void set_callback(RunEventCallback callback) { callback_ = std::move(callback); }
  backend::LoopEvents loop_events();
  void on_ready();
  void on_window_event(backend::WindowId id, const WindowEvent& event);
  // After the loop: the exit event (once) and the release of windows.
  void finish();
  void deliver(const RunEvent& event);
  void request_exit(int code);

  // --- windows ---
  Result<WebviewWindow> create_window(const WindowDefinition& definition);
  std::optional<WebviewWindow> window_by_label(std::string_view label);
  std::vector<WebviewWindow> windows();
  // The window holding the web view `webview_id`, when every web view of it bears its label.
  Result<WebviewWindow, Json> webview_window_of(const Webview& webview);
  std::optional<Webview> webview_by_label(std::string_view label);
  std::vector<Webview> webviews();
  // Adds another web view, labelled `label`, to the window `window_id` (used by the in-memory
  // backend's tests; the GTK backend gives each window one web view).
  Result<Webview> attach_webview(backend::WindowId window_id, backend::WebviewId webview_id,
                                 std::string label);
  // What a window was defined with (for the state queries the toolkit cannot answer).
  std::optional<WindowDefinition> definition_of(backend::WindowId id);
  bool maximized_flag(backend::WindowId id);

  // --- window requests, by the delivery rule ---
  Result<void, RuntimeError> request(backend::WindowId id, WindowOp op);
  Result<bool, RuntimeError> query_maximized(backend::WindowId id);

  // Runs `task` on the loop: now when on the loop thread, else posted. False when refused.
  bool on_loop(std::function<void()> task);

  // --- the command bridge ---
  void on_ipc(const std::string& webview_label, backend::IpcRequest request);
  // Builds the call as the bridge hands it to a handler (tests reach handlers directly with it).
  Invoke make_invoke(const Webview& webview, std::string key, std::string command, Json payload,
                     std::optional<std::vector<ResolvedGrant>> acl, Responder::Reply reply);
  InvokeHandler& handler() { return handler_; }

  // --- requests for another window (new_window.cpp) ---
  // The URL the system's handler would get for a page's request of a new window at `url`, or why
  // nothing opens: the opener must be registered and its URL scope admit the URL.
  Result<std::string, std::string> admit_new_window(std::string_view url) const;
  // Hands an admitted URL to the system's handler; does nothing for any other.
  void open_new_window(std::string_view url) const;

  // --- page events ---
  // A listener belongs to the document that made the call: only that document hears it and may
  // remove it, and it ends with the document.
  Result<std::uint32_t> listen(const Invoke& invoke, std::string event, EventTarget target,
                               std::uint32_t handler);
  bool unlisten(const Invoke& invoke, std::string_view event, std::uint32_t event_id);
  void emit(const EventTarget& target, std::string_view event, const Json& payload);
  // Everything a document holds here goes: its listeners, app listeners and channel data.
  void document_gone(backend::WebviewId webview, const std::string& document);

  // --- app-level listeners of the app plugin, held like page listeners ---
  Result<std::uint32_t> register_app_listener(const Invoke& invoke, std::string event,
                                              std::uint32_t handler);
  bool remove_app_listener(const Invoke& invoke, std::string_view event, std::uint32_t id);

  // --- channel data ---
  // Queues `data` for the document of `webview` named `document`; gives the id under which that
  // document, and no other, fetches it once.
  Result<std::string> queue_channel_data(backend::WebviewId webview, std::string document,
                                         Json data);
  // The data queued under `id` for the calling document, taken out of the queue.
  std::optional<Json> take_channel_data(const Invoke& invoke, std::string_view id);

 private:
  struct WebviewRecord {
    backend::WebviewId id = 0;
    std::string label;
  };
  struct WindowRecord {
    backend::WindowId id = 0;
    std::string label;
    WindowDefinition definition;
    std::vector<WebviewRecord> webviews;
    bool maximized = false;     // the platform's flag, read by is_maximized
    bool wm_maximized = false;  // the window manager's last reported state
  };
  struct Listener {
    std::uint32_t id = 0;
    std::string event;
    EventTarget target;
    DocumentKey document;
    std::uint32_t handler = 0;
  };
  struct AppListener {
    std::uint32_t id = 0;
    std::string event;
    DocumentKey document;
    std::uint32_t handler = 0;
  };

  void carry_out(backend::WindowId id, WindowOp op);
  void close_window(backend::WindowId id);
  void window_destroyed(backend::WindowId id);
  WindowRecord* find_window(backend::WindowId id);
  Webview webview_handle(const WindowRecord& window, const WebviewRecord& webview);
  std::vector<std::string> init_scripts_for(const std::string& window_label,
                                            const std::string& webview_label) const;
  void dispatch(const Webview& webview, backend::IpcRequest& request, InvokeResolver resolver);
  // The caller's document, or an error when the call names none; and whether it may add one more
  // listener under `event` (mutex_ held).
  Result<DocumentKey> calling_document(const Invoke& invoke) const;
  Result<void> admits_listener(const DocumentKey& document, std::string_view event) const;

  ApplicationContext context_;
  InvokeHandler handler_;
  SetupHook setup_;
  std::vector<PluginSlot> plugins_;
  std::vector<std::string> args_;
  ChannelQueue channels_;
  ScopeRecord scopes_;
  RunEventCallback callback_;
  bool setup_ran_ = false;
  bool exit_delivered_ = false;

  // Guards the tables below. Never held while calling the backend, a plugin or the callback: the
  // toolkit may call back synchronously (a destroy reports Destroyed at once).
  std::mutex mutex_;
  std::vector<WindowRecord> windows_;  // in creation order
  std::vector<Listener> listeners_;
  std::vector<AppListener> app_listeners_;
  std::uint32_t next_listener_id_ = 1;
};

}  // namespace trellis::detail
