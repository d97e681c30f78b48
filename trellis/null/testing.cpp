// The test interface over the in-memory backend and the runtime.
#include "null/testing.hpp"

#include <utility>

#include "null/state.hpp"
#include "runtime/runtime.hpp"

namespace trellis::testing {

using null_backend::state;

// Reaches the App's runtime pointer, which the tests need to drive the loop and query the runtime
// directly.
struct Access {
  static std::shared_ptr<detail::Runtime> runtime(App& app) { return app.runtime_; }
};

// --- ReplyProbe ---

int ReplyProbe::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}
bool ReplyProbe::ok() const {
  std::lock_guard lock(mutex_);
  return ok_;
}
Json ReplyProbe::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}
bool ReplyProbe::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, timeout, [&] { return answers_ > 0; });
}
// Counts every answer but keeps only the first one's outcome and value, so a second answer shows
// up in answers() without overwriting what the page first received. The text is parsed with
// exceptions off, so malformed JSON leaves a discarded value instead of throwing.
void ReplyProbe::record(bool ok, std::string json) {
  std::lock_guard lock(mutex_);
  ++answers_;
  if (answers_ == 1) {
    ok_ = ok;
    value_ = Json::parse(json, nullptr, false);
  }
  // Wakes any thread blocked in wait(), whose predicate turns true after the first answer.
  answered_.notify_all();
}

// --- TestApp ---

struct TestApp::Impl {
  App app;
  std::shared_ptr<detail::Runtime> runtime;
  backend::LoopEvents events;
};

TestApp::TestApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestApp::TestApp(TestApp&&) noexcept = default;
TestApp& TestApp::operator=(TestApp&&) noexcept = default;
// A moved-from TestApp has no Impl and must leave the shared state alone.
TestApp::~TestApp() {
  if (!impl_) return;
  // Declared before the lock, so it is destroyed after the lock is released: queued tasks die
  // outside the mutex.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state().mutex);
  // The backend holds a pointer into this Impl's events; clearing it stops later reports from
  // reaching a runtime that is going away.
  state().events = nullptr;
  dropped.swap(state().tasks);
}

// The order matters: the callback is set before the loop events are taken, and the events are
// published to the backend before ready() runs. Windows created and reports made during the ready
// step then already reach the runtime.
Result<TestApp> TestApp::start(Builder builder, ApplicationContext context,
                               RunEventCallback callback) {
  auto built = std::move(builder).build(std::move(context));
  if (!built) return Err{std::move(built).error()};
  auto runtime = Access::runtime(built.value());
  // The Impl owns the App, so the App lives exactly as long as this TestApp.
  auto impl = std::unique_ptr<Impl>(new Impl{std::move(built).value(), runtime, {}});
  runtime->set_callback(std::move(callback));
  impl->events = runtime->loop_events();
  state().events = &impl->events;
  TestApp app(std::move(impl));
  app.impl_->events.ready();
  return app;
}

AppHandle& TestApp::handle() { return impl_->app.handle(); }

namespace {

// The caller must hold state().mutex. Returns the first window in id order with that label,
// including destroyed ones.
const null_backend::WindowRecord* window_labelled(std::string_view label) {
  for (const auto& [id, window] : state().windows) {
    if (window.definition.label == label) return &window;
  }
  return nullptr;
}

// Unlike window_labelled, treats a destroyed window as absent. It takes the lock itself, so it
// must not be called with the mutex already held.
std::optional<backend::WindowId> window_id(std::string_view label) {
  std::lock_guard lock(state().mutex);
  const auto* window = window_labelled(label);
  if (!window || window->destroyed) return std::nullopt;
  return window->id;
}

}  // namespace

// The web view is recorded in the backend's state before the runtime attaches it, so calls the
// runtime makes on the new id during attach find a record.
Result<void> TestApp::add_webview(std::string_view window_label, std::string_view webview_label) {
  auto id = window_id(window_label);
  if (!id) return err("window not found");
  const backend::WebviewId webview = null_backend::next_id();
  {
    std::lock_guard lock(state().mutex);
    state().webviews.emplace(
        webview, null_backend::WebviewRecord{webview, *id, std::string(webview_label), {}, {}});
  }
  auto attached = impl_->runtime->attach_webview(*id, webview, std::string(webview_label));
  if (!attached) return Err{attached.error()};
  return {};
}

std::shared_ptr<ReplyProbe> TestApp::call(std::string_view webview_label,
                                          std::string_view frame_url, std::string_view command,
                                          std::string payload, std::string headers,
                                          bool opaque_origin, bool child_frame) {
  return call_as(webview_label, frame_url, frame_url, command, std::move(payload),
                 std::move(headers), opaque_origin, child_frame);
}

std::shared_ptr<ReplyProbe> TestApp::call_in_document(std::string_view webview_label,
                                                      std::string_view document,
                                                      std::string_view frame_url,
                                                      std::string_view command, std::string payload,
                                                      std::string headers) {
  return call_as(webview_label, document, frame_url, command, std::move(payload),
                 std::move(headers), false, false);
}

// The handler is copied under the lock and run after it is released, so the handler can lock the
// state itself. If several live windows match, the last one in id order wins.
void TestApp::document_gone(std::string_view webview_label, std::string_view document) {
  std::function<void(std::string)> gone;
  {
    std::lock_guard lock(state().mutex);
    for (const auto& [id, window] : state().windows) {
      if (!window.destroyed && window.setup.label == webview_label) {
        gone = window.setup.on_document_gone;
      }
    }
  }
  if (gone) {
    gone(std::string(document));
  } else if (auto webview = impl_->runtime->webview_by_label(webview_label)) {
    impl_->runtime->document_gone(detail::Runtime::webview_id(*webview), std::string(document));
  }
}

// Only web views the runtime knows by label are accepted; the error text is what the test sees
// otherwise.
Result<std::string> TestApp::queue_channel_data(std::string_view webview_label,
                                                std::string_view document, Json data) {
  auto webview = impl_->runtime->webview_by_label(webview_label);
  if (!webview) return err("webview not found");
  return impl_->runtime->queue_channel_data(detail::Runtime::webview_id(*webview),
                                            std::string(document), std::move(data));
}

// The reply lambda owns a share of the probe, so the probe stays valid however long the bridge
// keeps the reply.
std::shared_ptr<ReplyProbe> TestApp::call_as(std::string_view webview_label,
                                             std::string_view document,
                                             std::string_view frame_url, std::string_view command,
                                             std::string payload, std::string headers,
                                             bool opaque_origin, bool child_frame) {
  auto probe = std::make_shared<ReplyProbe>();
  backend::IpcRequest request{
      .frame_url = std::string(frame_url),
      .opaque_origin = opaque_origin,
      .document = std::string(document),
      .child_frame = child_frame,
      .command = std::string(command),
      .payload = std::move(payload),
      .headers = std::move(headers),
      .callback = 1,
      .error = 2,
      .reply = [probe](bool ok, std::string json) { probe->record(ok, std::move(json)); },
  };
  // A window's own web view takes the call through the handler it was set up with.
  std::function<void(backend::IpcRequest)> on_ipc;
  {
    std::lock_guard lock(state().mutex);
    for (const auto& [id, window] : state().windows) {
      if (!window.destroyed && window.setup.label == webview_label) on_ipc = window.setup.on_ipc;
    }
  }
  // Same dispatch as document_gone: a window's own web view goes through its set-up handler,
  // outside the lock, and any other web view goes straight to the runtime.
  if (on_ipc) {
    on_ipc(std::move(request));
  } else {
    impl_->runtime->on_ipc(std::string(webview_label), std::move(request));
  }
  return probe;
}

std::pair<Invoke, std::shared_ptr<ReplyProbe>> TestApp::make_invoke(
    std::string_view webview_label, std::string_view command, Json payload,
    std::optional<std::vector<ResolvedGrant>> acl) {
  auto probe = std::make_shared<ReplyProbe>();
  auto webview = impl_->runtime->webview_by_label(webview_label);
  // Panics rather than returning an error, because callers use the pair directly.
  if (!webview) panic("make_invoke: no web view labelled " + std::string(webview_label));
  Invoke invoke = impl_->runtime->make_invoke(
      *webview, std::string(command), std::string(command), std::move(payload), std::move(acl),
      [probe](bool ok, std::string json) { probe->record(ok, std::move(json)); });
  return {std::move(invoke), probe};
}

// Runs on the calling thread, which start() made the loop thread.
std::size_t TestApp::pump() { return null_backend::drain(); }

void TestApp::refuse_posts(bool refuse) {
  std::lock_guard lock(state().mutex);
  state().accepting = !refuse;
}

// Only the runtime's queue is emptied; windows and records stay as they are.
void TestApp::discard_queued() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state().mutex);
    dropped.swap(state().tasks);
  }
  // Released outside the lock: a dropped task may hold the sending end of a query.
}

std::optional<int> TestApp::exit_code() const {
  std::lock_guard lock(state().mutex);
  return state().exit_code;
}

void TestApp::destroy_window(std::string_view label) {
  // Goes through the backend's own destroy, so the record and the runtime are told as for a native
  // window that vanished.
  if (auto id = window_id(label)) backend::destroy(*id);
}

void TestApp::request_close(std::string_view label) {
  // Delivered at once on the calling thread, not queued, so the runtime's close handling runs
  // before this returns.
  if (auto id = window_id(label)) null_backend::report(*id, window_event::CloseRequested{});
}

void TestApp::resize(std::string_view label, std::uint32_t width, std::uint32_t height) {
  auto id = window_id(label);
  if (!id) return;
  {
    std::lock_guard lock(state().mutex);
    // The record is updated before the report so anything the runtime reads back during the event
    // already sees the new size.
    state().windows[*id].size = {width, height};
  }
  null_backend::report(*id, window_event::Resized{{width, height}});
}

void TestApp::wm_set_maximized(std::string_view label, bool maximized) {
  auto id = window_id(label);
  if (!id) return;
  bool minimized = false;
  {
    std::lock_guard lock(state().mutex);
    auto& window = state().windows[*id];
    window.maximized = maximized;
    // The current minimized flag is carried into the report, so only the maximized half changes.
    minimized = window.minimized;
  }
  null_backend::report(*id, window_event::StateChanged{maximized, minimized});
}

// Leaves the record untouched. This tests how the runtime reacts to a report that repeats the
// current state.
void TestApp::report_window_state(std::string_view label, bool maximized, bool minimized) {
  if (auto id = window_id(label)) {
    null_backend::report(*id, window_event::StateChanged{maximized, minimized});
  }
}

// An unknown label gives a default probe with exists false. A destroyed window still shows its
// last title, URL and flags, with exists false.
WindowProbe TestApp::window(std::string_view label) const {
  std::lock_guard lock(state().mutex);
  WindowProbe probe;
  const auto* window = window_labelled(label);
  if (!window) return probe;
  probe.exists = !window->destroyed;
  probe.visible = window->visible;
  probe.minimized = window->minimized;
  probe.maximized = window->maximized;
  probe.drag_requests = window->drag_requests;
  probe.has_icon = window->has_icon;
  probe.title = window->definition.title;
  probe.url = window->setup.url;
  probe.init_scripts = window->setup.init_scripts;
  probe.data_directory = window->setup.data_directory;
  probe.cache_directory = window->setup.cache_directory;
  probe.ephemeral = window->setup.ephemeral;
  return probe;
}

bool TestApp::maximized_flag(std::string_view label) const {
  auto id = window_id(label);
  // False for an unknown or destroyed window, without asking the runtime.
  return id && impl_->runtime->maximized_flag(*id);
}

std::vector<std::string> TestApp::evaluated(std::string_view webview_label) const {
  std::lock_guard lock(state().mutex);
  for (const auto& [id, webview] : state().webviews) {
    if (webview.label == webview_label) return webview.evaluated;
  }
  return {};
}

// Gathers the callbacks of every web view with that label, in id order. Parsing here throws on
// malformed message text.
std::vector<TestApp::Callback> TestApp::callbacks(std::string_view webview_label) const {
  std::lock_guard lock(state().mutex);
  std::vector<Callback> out;
  for (const auto& [id, webview] : state().webviews) {
    if (webview.label != webview_label) continue;
    for (const auto& callback : webview.callbacks) {
      out.push_back({callback.document, callback.handler, Json::parse(callback.message)});
    }
  }
  return out;
}

AssetResponse TestApp::serve(std::string_view webview_label, std::string_view url) const {
  std::function<AssetResponse(std::string_view)> serve;
  {
    std::lock_guard lock(state().mutex);
    for (const auto& [id, window] : state().windows) {
      // Destroyed windows are not skipped, and the last matching window in id order wins.
      if (window.setup.label == webview_label) serve = window.setup.serve;
    }
  }
  // With no scheme handler for the label the answer is an empty 404.
  if (!serve) return AssetResponse{.status = 404, .content_type = {}, .headers = {}, .body = {}};
  return serve(url);
}

std::vector<std::string> TestApp::opened_uris() const {
  std::lock_guard lock(state().mutex);
  return state().opened;
}

std::vector<std::vector<std::string>> TestApp::revealed_items() const {
  std::lock_guard lock(state().mutex);
  return state().revealed;
}

std::vector<std::string> TestApp::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& slot : impl_->runtime->plugins()) names.emplace_back(slot.plugin->name());
  return names;
}

// The free-function form for an App that was built but not started as a TestApp.
std::vector<std::string> plugin_names(App& app) {
  std::vector<std::string> names;
  for (const auto& slot : Access::runtime(app)->plugins()) names.emplace_back(slot.plugin->name());
  return names;
}

// Faults live outside State, so they survive the backend's init() and stay until cleared with
// std::nullopt.
void fail_backend_init(std::optional<std::string> message) {
  null_backend::faults().init = std::move(message);
}
void fail_window_creation(std::optional<std::string> message) {
  null_backend::faults().create_window = std::move(message);
}
void fail_open_uri(std::optional<std::string> message) {
  null_backend::faults().open_uri = std::move(message);
}

void simulate_quit() {
  std::lock_guard lock(state().mutex);
  // An exit code already set is kept, so a quit after an exit request does not overwrite it.
  if (!state().exit_code) state().exit_code = 0;
  // Wakes a loop waiting on the condition variable so it sees the exit code.
  state().wake.notify_all();
}

}  // namespace trellis::testing
