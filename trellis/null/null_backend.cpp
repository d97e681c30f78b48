// The in-memory backend: a task queue stands in for the toolkit's loop and records stand in for
// windows, so the runtime can be tested without a display. The window manager's confirmations of
// maximise and minimise arrive later, as they do on a real desktop.
#include <utility>

#include "null/state.hpp"
#include "trellis/config.hpp"
#include "trellis/icon.hpp"
#include "trellis/json.hpp"

namespace trellis::null_backend {

State& state() {
  static State instance;
  return instance;
}

Faults& faults() {
  static Faults instance;
  return instance;
}

// Windows and web views draw from one counter, so create_window gives a window and its web view
// consecutive ids: with the counter at 5, the window gets 5 and its web view 6. init() does not
// reset the counter.
std::uint64_t next_id() {
  std::lock_guard lock(state().mutex);
  return state().next_id++;
}

// Unlike post(), this queues even after run() has returned and stopped accepting, so tests can
// still collect window-manager reports with drain().
void queue_report(std::function<void()> report) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.tasks.push_back(std::move(report));
  s.wake.notify_all();
}

// Runs queued tasks on the calling thread until the queue is empty, including tasks those tasks
// queue. The lock is released before each task runs, so a task may queue more without deadlocking.
// Returns how many ran.
std::size_t drain() {
  State& s = state();
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(s.mutex);
      if (s.tasks.empty()) return ran;
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    task();
    ++ran;
  }
}

// Reads the events pointer without the lock. Events are delivered only between run() storing its
// LoopEvents and run() returning; outside that span they are dropped.
void report(backend::WindowId id, const WindowEvent& event) {
  const backend::LoopEvents* events = state().events;
  if (events && events->window_event) events->window_event(id, event);
}

namespace {

// The caller must hold state().mutex. Destroyed records stay in the map but count as gone here.
WindowRecord* live_window(backend::WindowId id) {
  auto& windows = state().windows;
  auto it = windows.find(id);
  if (it == windows.end() || it->second.destroyed) return nullptr;
  return &it->second;
}

// The report is queued rather than delivered, so listeners see the change only after the loop or
// drain() runs it. A request that changes neither flag queues nothing: a second maximize() gives
// no second StateChanged.
void set_wm_state(backend::WindowId id, bool maximized, bool minimized) {
  bool changed = false;
  {
    std::lock_guard lock(state().mutex);
    WindowRecord* window = live_window(id);
    if (!window) return;
    changed = window->maximized != maximized || window->minimized != minimized;
    window->maximized = maximized;
    window->minimized = minimized;
    // Each request shows a hidden window; minimised it is not the active one.
    window->visible = true;
    window->focused = !minimized;
  }
  // Queued after the lock is released, because the report's listener may call back into the
  // backend.
  if (changed) {
    queue_report([id, maximized, minimized] {
      report(id, window_event::StateChanged{maximized, minimized});
    });
  }
}

}  // namespace

}  // namespace trellis::null_backend

namespace trellis::backend {

using namespace trellis::null_backend;

std::string_view app_origin() { return "trellis://localhost"; }

// An injected init fault fails before any state is touched. Otherwise every record and queue is
// reset and the calling thread becomes the loop thread, so each test starts from empty state.
Result<void> init() {
  if (faults().init) return err(*faults().init);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.loop_thread = std::this_thread::get_id();
  s.initialized = true;
  s.tasks.clear();
  s.accepting = true;
  s.exit_code.reset();
  s.events = nullptr;
  s.windows.clear();
  s.webviews.clear();
  s.opened.clear();
  s.revealed.clear();
  return {};
}

bool is_loop_thread() {
  std::lock_guard lock(state().mutex);
  return state().initialized && state().loop_thread == std::this_thread::get_id();
}

// Returns false once run() has returned, until the next init().
bool post(std::function<void()> task) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.accepting) return false;
  s.tasks.push_back(std::move(task));
  s.wake.notify_all();
  return true;
}

// The LoopEvents must outlive run(), which keeps only a pointer to them. The exit code is checked
// before the queue, so tasks still queued when exit is requested are left unrun.
int run(const LoopEvents& events) {
  State& s = state();
  s.events = &events;
  if (events.ready) events.ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.exit_code.has_value() || !s.tasks.empty(); });
      if (s.exit_code) break;
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    task();
  }
  std::lock_guard lock(s.mutex);
  s.accepting = false;
  s.events = nullptr;
  return *s.exit_code;
}

// The first code wins: request_exit(1) then request_exit(2) makes run() return 1.
void request_exit(int code) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.exit_code) s.exit_code = code;
  // Posts are still taken until run() has returned.
  s.wake.notify_all();
}

// Marks every window destroyed without reporting Destroyed, unlike destroy().
void shutdown() {
  std::lock_guard lock(state().mutex);
  for (auto& [id, window] : state().windows) window.destroyed = true;
}

// The records are built outside the lock and inserted under it in one step.
Result<WindowHandles> create_window(const WindowDefinition& definition, const IconImage* icon,
                                    WebviewSetup setup) {
  if (faults().create_window) return err(*faults().create_window);
  WindowRecord window;
  window.id = next_id();
  window.webview = next_id();
  window.definition = definition;
  window.has_icon = icon != nullptr;
  window.visible = definition.visible;
  window.focused = definition.visible && definition.focus;
  window.maximized = definition.maximized;
  window.size = {static_cast<std::uint32_t>(definition.width),
                 static_cast<std::uint32_t>(definition.height)};
  // Centres on the fixed 1920x1080 screen: a window 800 wide gets x = (1920 - 800) / 2 = 560.
  if (definition.center) {
    window.position = {static_cast<std::int32_t>((1920 - definition.width) / 2),
                       static_cast<std::int32_t>((1080 - definition.height) / 2)};
  } else {
    window.position = {static_cast<std::int32_t>(definition.x.value_or(0)),
                       static_cast<std::int32_t>(definition.y.value_or(0))};
  }
  WebviewRecord webview{window.webview, window.id, setup.label, {}, {}};
  window.setup = std::move(setup);
  const WindowHandles handles{window.id, window.webview};
  std::lock_guard lock(state().mutex);
  state().webviews.emplace(webview.id, std::move(webview));
  state().windows.emplace(window.id, std::move(window));
  return handles;
}

// Keeps the current maximised flag, so minimising a maximised window reports {maximized: true,
// minimized: true}.
void minimize(WindowId window) {
  bool maximized = false;
  {
    std::lock_guard lock(state().mutex);
    WindowRecord* record = live_window(window);
    if (!record) return;
    maximized = record->maximized;
  }
  set_wm_state(window, maximized, true);
}

void maximize(WindowId window) { set_wm_state(window, true, false); }

void unmaximize(WindowId window) { set_wm_state(window, false, false); }

// Only counts the request; no event follows.
void start_dragging(WindowId window) {
  std::lock_guard lock(state().mutex);
  if (WindowRecord* record = live_window(window)) ++record->drag_requests;
}

// Unlike state changes, Destroyed is reported at once on the calling thread, after the lock is
// released. A second destroy() finds no live window, so only one Destroyed is ever reported.
void destroy(WindowId window) {
  {
    std::lock_guard lock(state().mutex);
    WindowRecord* record = live_window(window);
    if (!record) return;
    record->destroyed = true;
  }
  // As with the toolkit, destroying reports at once.
  report(window, window_event::Destroyed{});
}

// Scripts for a web view whose window is destroyed are dropped without error.
void eval(WebviewId webview, std::string script) {
  std::lock_guard lock(state().mutex);
  auto it = state().webviews.find(webview);
  if (it == state().webviews.end()) return;
  if (WindowRecord* window = live_window(it->second.window)) {
    (void)window;
    it->second.evaluated.push_back(std::move(script));
  }
}

// Each listener gets one message and one equivalent script. delivery.payload is dereferenced, so
// it must hold a value.
void deliver_event(WebviewId webview, const std::string& document, const EventDelivery& delivery) {
  std::lock_guard lock(state().mutex);
  auto it = state().webviews.find(webview);
  if (it == state().webviews.end() || !live_window(it->second.window)) return;
  for (const auto& listener : delivery.listeners) {
    std::string message = R"({"event":)" + Json(delivery.event).dump() + R"(,"id":)" +
                          std::to_string(listener.id) + R"(,"payload":)" + *delivery.payload + "}";
    // Also as the script a backend without documents would run in the web view.
    it->second.evaluated.push_back("window.__TRELLIS_INTERNALS__.runCallback(" +
                                   std::to_string(listener.handler) + ", " + message + ")");
    it->second.callbacks.push_back({document, listener.handler, std::move(message)});
  }
}

// Inner and outer geometry are the same, since no frame is modelled. The scale is fixed at 1.0 and
// the theme at "light".
std::optional<WindowState> window_state(WindowId window) {
  std::lock_guard lock(state().mutex);
  const WindowRecord* record = live_window(window);
  if (!record) return std::nullopt;
  const WindowDefinition& d = record->definition;
  WindowState s;
  s.title = d.title;
  s.inner_position = record->position;
  s.inner_size = record->size;
  s.outer_position = record->position;
  s.outer_size = record->size;
  s.scale_factor = 1.0;
  s.visible = record->visible;
  s.focused = record->focused;
  s.minimized = record->minimized;
  s.maximized = record->maximized;
  s.fullscreen = d.fullscreen;
  s.decorated = d.decorations;
  s.resizable = d.resizable;
  s.closable = d.closable;
  s.enabled = true;
  s.always_on_top = d.always_on_top;
  s.theme = "light";
  return s;
}

namespace {
// The one fixed screen; create_window centres windows on the same 1920x1080 size.
Monitor screen() { return Monitor{"NULL-1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.0}; }
}  // namespace

std::vector<Monitor> monitors() { return {screen()}; }
std::optional<Monitor> primary_monitor() { return screen(); }
// A destroyed or unknown window has no monitor.
std::optional<Monitor> current_monitor(WindowId window) {
  std::lock_guard lock(state().mutex);
  if (!live_window(window)) return std::nullopt;
  return screen();
}
// Fixed at the centre of the single screen.
std::optional<PhysicalPosition> cursor_position() { return PhysicalPosition{960, 540}; }

// The URI is recorded as given; nothing parses or opens it.
Result<void> open_uri(std::string_view uri) {
  if (faults().open_uri) return err(*faults().open_uri);
  std::lock_guard lock(state().mutex);
  state().opened.emplace_back(uri);
  return {};
}

// done is called before this returns, on the calling thread, and always with success.
void reveal_items(std::vector<std::string> paths, std::function<void(Result<void>)> done) {
  {
    std::lock_guard lock(state().mutex);
    state().revealed.push_back(std::move(paths));
  }
  done({});
}

}  // namespace trellis::backend
