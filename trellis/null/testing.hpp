// Test interface of the in-memory backend: build an application whose loop the test drives, make
// page calls from chosen web views and frame URLs and read their answers, arrange the platform's
// faults, and observe what became of each window. For tests only; link trellis_null.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/app.hpp"
#include "trellis/assets.hpp"
#include "trellis/context.hpp"
#include "trellis/invoke.hpp"
#include "trellis/json.hpp"
#include "trellis/result.hpp"

namespace trellis::testing {

// What came back for one page call. Safe to read from any thread.
class ReplyProbe {
 public:
  // How many times the call was answered (the bridge promises exactly one).
  int answers() const;
  bool ok() const;
  // The JSON value the page received (resolved or rejected with).
  Json value() const;
  // Waits until the call has been answered (for answers that come from another thread).
  bool wait(std::chrono::milliseconds timeout) const;

  void record(bool ok, std::string json);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  int answers_ = 0;
  bool ok_ = false;
  Json value_;
};

// One window as the in-memory backend holds it.
struct WindowProbe {
  bool exists = false;  // false once destroyed (or never created)
  bool visible = false;
  bool minimized = false;
  bool maximized = false;  // the window manager's state (confirmed after pump())
  int drag_requests = 0;
  bool has_icon = false;
  std::string title;
  std::string url;                        // the first page the web view was given
  std::vector<std::string> init_scripts;  // as the runtime handed them over
  std::string data_directory;             // where the browsing data is to be kept
  std::string cache_directory;
  bool ephemeral = false;
};

struct Access;

// An application built on the in-memory backend whose loop the test drives. The calling thread is
// the event-loop thread. Only one may exist at a time.
class TestApp {
 public:
  // Builds the application and runs the loop's ready step (the configured windows, the assets'
  // set-up hook, the set-up step, then the ready event). A set-up failure panics, as in run().
  static Result<TestApp> start(Builder builder, ApplicationContext context,
                               RunEventCallback callback = {});

  TestApp(TestApp&&) noexcept;
  TestApp& operator=(TestApp&&) noexcept;
  ~TestApp();

  AppHandle& handle();

  // Adds a web view labelled `webview_label` to the window labelled `window_label`.
  Result<void> add_webview(std::string_view window_label, std::string_view webview_label);

  // A page call from the web view `webview_label`, made by a document at `frame_url` (of an opaque
  // origin when `opaque_origin`, as a sandboxed frame's), with the arguments and the headers as
  // JSON text. Answers given before the bridge returns are in the probe at once.
  // The calling document is named by its URL: calls from one URL of a web view come from one
  // document.
  std::shared_ptr<ReplyProbe> call(std::string_view webview_label, std::string_view frame_url,
                                   std::string_view command, std::string payload = "{}",
                                   std::string headers = {}, bool opaque_origin = false);
  // The same from the document named `document` (as a backend names documents).
  std::shared_ptr<ReplyProbe> call_in_document(std::string_view webview_label,
                                               std::string_view document,
                                               std::string_view frame_url, std::string_view command,
                                               std::string payload = "{}",
                                               std::string headers = {});
  // The backend reports that the document has gone (its frame navigated or was removed).
  void document_gone(std::string_view webview_label, std::string_view document);
  // Queues channel data for a document of the web view; gives its id.
  Result<std::string> queue_channel_data(std::string_view webview_label, std::string_view document,
                                         Json data);

  // The call as the bridge would hand it to a command handler, for calling a handler directly.
  std::pair<Invoke, std::shared_ptr<ReplyProbe>> make_invoke(
      std::string_view webview_label, std::string_view command, Json payload = Json::object(),
      std::optional<std::vector<ResolvedGrant>> acl = std::nullopt);

  // Runs the loop's queued work (posted requests, the window manager's reports) until none is
  // left; returns how many tasks ran.
  std::size_t pump();
  // The loop refuses every post from now on (as when it is ending), or takes them again.
  void refuse_posts(bool refuse = true);
  // Drops the queued work unrun, as a loop that ends before reaching it does.
  void discard_queued();
  // The code the loop was told to exit with, if it was.
  std::optional<int> exit_code() const;

  // What the platform does by itself: the native window goes away; the window manager asks to
  // close it; it is resized; the window manager maximises or restores it.
  void destroy_window(std::string_view label);
  void request_close(std::string_view label);
  void resize(std::string_view label, std::uint32_t width, std::uint32_t height);
  void wm_set_maximized(std::string_view label, bool maximized);
  // A state report of the window manager that changes nothing (toolkits also report focus
  // changes this way, repeating the current state).
  void report_window_state(std::string_view label, bool maximized, bool minimized);

  WindowProbe window(std::string_view label) const;
  // The runtime's maximised flag for the window (what is_maximized answers).
  bool maximized_flag(std::string_view label) const;
  // Scripts run in the web view through eval, in order.
  std::vector<std::string> evaluated(std::string_view webview_label) const;
  // The event callbacks run in the web view's documents, in order.
  struct Callback {
    std::string document;
    std::uint32_t handler = 0;
    Json message;  // {event, id, payload}
  };
  std::vector<Callback> callbacks(std::string_view webview_label) const;
  // Serves `url` as the web view's scheme handler would.
  AssetResponse serve(std::string_view webview_label, std::string_view url) const;
  // URLs handed to the system's default handler, and items shown in the file manager.
  std::vector<std::string> opened_uris() const;
  std::vector<std::vector<std::string>> revealed_items() const;
  // The application's plugin list, in order.
  std::vector<std::string> plugin_names() const;

 private:
  struct Impl;
  explicit TestApp(std::unique_ptr<Impl> impl);
  std::shared_ptr<ReplyProbe> call_as(std::string_view webview_label, std::string_view document,
                                      std::string_view frame_url, std::string_view command,
                                      std::string payload, std::string headers, bool opaque_origin);
  std::unique_ptr<Impl> impl_;
};

// The plugin list of a built application, in order.
std::vector<std::string> plugin_names(App& app);

// Faults of the in-memory platform; each stays until cleared with std::nullopt.
void fail_backend_init(std::optional<std::string> message);
void fail_window_creation(std::optional<std::string> message);
void fail_open_uri(std::optional<std::string> message);

// Ends a loop running in App::run as a quit from outside would (code 0, no exit request). Any
// thread.
void simulate_quit();

}  // namespace trellis::testing
