// The loop's side of the application: the ready step, window events, the window table, window
// requests by the delivery rule, and page events.
#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>

#include "runtime/data_home.hpp"
#include "runtime/oneshot.hpp"
#include "trellis/panic.hpp"
#include "trellis/url.hpp"

namespace trellis::detail {

namespace {

// Two URLs share an origin when their scheme, host and port are equal and the page carries no user
// name or password. The path, query and fragment are ignored. A URL without a host never matches.
bool is_page_of(const Url& page, const Url& origin) {
  return page.scheme() == origin.scheme() && page.host() && page.host() == origin.host() &&
         page.port() == origin.port() && page.username().empty() && page.password().empty();
}

}  // namespace

bool is_page_of_origin(std::string_view url, std::string_view origin) {
  auto page = Url::parse(url);
  auto own = Url::parse(origin);
  return page && own && is_page_of(page.value(), own.value());
}

// Decides whether a URL is one of the application's own pages, checking by plain text first and by
// a full URL parse only when that fails.
bool is_app_origin(std::string_view url) {
  // The engine reports the application's pages as its origin and then a path, query or fragment.
  // Whatever follows that delimiter, the URL parser would find the origin's scheme and host with no
  // port or credentials: the authority ends at the delimiter, and the states after it never fail.
  // Every other text takes the full parse.
  const std::string_view origin = backend::app_origin();
  // The text test accepts the origin itself, or the origin followed by "/", "?" or "#". Text that
  // only begins with the origin, such as the origin followed by "x", goes to the full parse.
  if (url.size() >= origin.size() && url.substr(0, origin.size()) == origin &&
      (url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
       url[origin.size()] == '#')) {
    return true;
  }
  // The application origin is parsed once, on the first call that reaches this line, and the
  // parsed value is reused after that.
  static const Url own = Url::parse(origin).value();
  auto page = Url::parse(url);
  return page && is_page_of(page.value(), own);
}

namespace {

// The browsing data of the application's pages lives in folders named after its identifier.
void place_browsing_data(backend::WebviewSetup& setup, const WindowDefinition& definition,
                         const std::string& identifier) {
  // The incognito setting applies even when the application has no identifier and no folders are
  // set.
  setup.ephemeral = definition.incognito;
  if (identifier.empty()) return;
  const DataHomes homes = data_homes();
  const std::string app_data =
      homes.data.empty() ? std::string() : join_path(homes.data, identifier);
  // A data directory named by the window is used as it is when it is absolute, or when there is no
  // data home. Otherwise it is joined under the application's data folder.
  if (definition.data_directory && !definition.data_directory->empty()) {
    const std::string& own = *definition.data_directory;
    setup.data_directory =
        is_absolute_path(own) || app_data.empty() ? own : join_path(app_data, own);
  } else {
    setup.data_directory = app_data;
  }
  // The cache folder is set only when a cache home is known. With no cache home it keeps the
  // setup's default.
  if (!homes.cache.empty()) setup.cache_directory = join_path(homes.cache, identifier);
}

}  // namespace

Runtime::Runtime(ApplicationContext context, InvokeHandler handler, SetupHook setup)
    : context_(std::move(context)), handler_(std::move(handler)), setup_(std::move(setup)) {}

// Returns the first registered plugin with that name, or null. The search is linear over plugins_.
Plugin* Runtime::find_plugin(std::string_view name) const {
  for (const auto& slot : plugins_) {
    if (slot.plugin->name() == name) return slot.plugin.get();
  }
  return nullptr;
}

// Each callback holds a shared pointer, so the runtime stays alive for as long as the loop keeps
// these events.
backend::LoopEvents Runtime::loop_events() {
  auto self = shared_from_this();
  return backend::LoopEvents{
      .ready = [self] { self->on_ready(); },
      .window_event = [self](backend::WindowId id,
                             const WindowEvent& event) { self->on_window_event(id, event); },
  };
}

// Setup runs in a fixed order: the configured windows are created first, then the asset provider,
// then the user's setup hook, and only then is Ready delivered. A failure in window creation or in
// the hook panics before Ready is sent.
void Runtime::on_ready() {
  setup_ran_ = true;
  // Copy the list: creating a window must not depend on the configuration staying put.
  const std::vector<WindowDefinition> definitions = context_.configuration.app.windows;
  for (const auto& definition : definitions) {
    if (!definition.create) continue;
    auto created = create_window(definition);
    if (!created) panic("Failed to setup app: " + created.error().message);
  }
  AppHandle app = handle();
  if (context_.assets) context_.assets->setup(app);
  if (setup_) {
    auto done = setup_(app);
    if (!done) panic("Failed to setup app: " + done.error().message);
  }
  deliver(run_event::Ready{});
}

// Plugins see each event before the user's callback does, in registration order.
void Runtime::deliver(const RunEvent& event) {
  AppHandle app = handle();
  for (auto& slot : plugins_) slot.plugin->on_event(app, event);
  if (callback_) callback_(app, event);
}

// exit_delivered_ makes this idempotent, so Exit is delivered and the backend shut down once,
// however many times finish is called.
void Runtime::finish() {
  if (exit_delivered_) return;
  exit_delivered_ = true;
  deliver(run_event::Exit{});
  backend::shutdown();
}

// On the loop thread, ExitRequested is delivered with the code before the backend is asked to
// exit.
void Runtime::request_exit(int code) {
  auto self = shared_from_this();
  on_loop([self, code] {
    self->deliver(run_event::ExitRequested{code});
    backend::request_exit(code);
  });
}

// Callers must hold mutex_. The returned pointer points into windows_ and becomes invalid once
// windows_ changes.
Runtime::WindowRecord* Runtime::find_window(backend::WindowId id) {
  for (auto& window : windows_) {
    if (window.id == id) return &window;
  }
  return nullptr;
}

Webview Runtime::webview_handle(const WindowRecord& window, const WebviewRecord& webview) {
  return Webview(shared_from_this(), window.id, webview.id, webview.label, window.label);
}

// Updates the window record under the lock, then emits and delivers without it, using a copied
// label. Events for ids that are not in the table are ignored.
void Runtime::on_window_event(backend::WindowId id, const WindowEvent& event) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    WindowRecord* window = find_window(id);
    if (!window) return;  // not (or no longer) ours
    label = window->label;
    if (const auto* state = std::get_if<window_event::StateChanged>(&event)) {
      // Only a change of the window manager's own state moves the flag: a report that repeats
      // the old state (say, with a focus change) must not undo a maximise that is under way.
      if (state->maximized != window->wm_maximized) {
        window->wm_maximized = state->maximized;
        window->maximized = state->maximized;
      }
    }
  }
  // Destruction is handled entirely by window_destroyed, which delivers its own Destroyed event,
  // so the event is not delivered again here.
  if (std::holds_alternative<window_event::Destroyed>(event)) {
    window_destroyed(id);
    return;
  }
  if (const auto* resized = std::get_if<window_event::Resized>(&event)) {
    emit(EventTarget::window(label), "trellis://resize",
         Json{{"width", resized->size.width}, {"height", resized->size.height}});
  }
  deliver(run_event::Window{label, event});
  if (std::holds_alternative<window_event::CloseRequested>(event)) {
    // Nothing on this platform can refuse a close.
    backend::destroy(id);
  }
}

// Removes the window together with every listener of its web views, then drops the channel data
// still waiting for those web views. Once the last window is gone, it asks for exit with no
// explicit code and tells the backend to exit with 0.
void Runtime::window_destroyed(backend::WindowId id) {
  std::string label;
  bool last = false;
  std::vector<backend::WebviewId> webview_ids;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const WindowRecord& w) { return w.id == id; });
    if (it == windows_.end()) return;
    label = it->label;
    for (const auto& webview : it->webviews) {
      webview_ids.push_back(webview.id);
      std::erase_if(listeners_,
                    [&](const Listener& l) { return l.document.webview == webview.id; });
      std::erase_if(app_listeners_,
                    [&](const AppListener& l) { return l.document.webview == webview.id; });
    }
    windows_.erase(it);
    last = windows_.empty();
  }
  {
    // The channel lock is taken only after mutex_ has been released, so the two locks are never
    // held together here.
    std::lock_guard lock(channels_.mutex);
    std::erase_if(channels_.pending, [&](const auto& entry) {
      for (const auto& webview : webview_ids) {
        if (entry.second.owner.webview == webview) return true;
      }
      return false;
    });
  }
  deliver(run_event::Window{label, window_event::Destroyed{}});
  if (last) {
    deliver(run_event::ExitRequested{std::nullopt});
    backend::request_exit(0);
  }
}

// Builds the page scripts in this order: the metadata assignment, then the global API when it is
// both enabled and available, then each plugin's page scripts in registration order.
std::vector<std::string> Runtime::init_scripts_for(const std::string& window_label,
                                                   const std::string& webview_label) const {
  std::vector<std::string> scripts;
  const Json metadata = {
      {"currentWindow", {{"label", window_label}}},
      {"currentWebview", {{"windowLabel", window_label}, {"label", webview_label}}},
  };
  // The assignment keeps any existing __TRELLIS_INTERNALS__ object and only sets its metadata
  // field.
  scripts.push_back(
      "(window.__TRELLIS_INTERNALS__ = window.__TRELLIS_INTERNALS__ || {}).metadata = " +
      to_page_json(metadata) + ";");
  if (context_.configuration.app.with_global_trellis && context_.global_script_api) {
    for (std::string_view text : *context_.global_script_api) scripts.emplace_back(text);
  }
  for (const auto& slot : plugins_) {
    for (auto& script : slot.plugin->page_scripts()) scripts.push_back(std::move(script));
  }
  return scripts;
}

// Creates a window whose single web view shares its label. The label must not already be used by
// any window or web view. The record is added to the table only after the backend has created the
// window.
Result<WebviewWindow> Runtime::create_window(const WindowDefinition& definition) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_) {
      for (const auto& webview : window.webviews) {
        if (webview.label == definition.label || window.label == definition.label) {
          return err("a window with label `" + definition.label + "` already exists");
        }
      }
    }
  }
  std::string url;
  // Leading slashes of an app path are removed, so "//index.html" becomes the origin followed by
  // "/index.html".
  if (const std::string* path = definition.url.app_path()) {
    std::string_view relative = *path;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    url = std::string(backend::app_origin()) + "/" + std::string(relative);
  } else {
    url = definition.url.external_url()->href();
  }

  // The backend callbacks hold weak pointers, so a web view does not keep the runtime alive. Once
  // the runtime is gone, asset requests get 404 and the other callbacks do nothing.
  std::weak_ptr<Runtime> weak = weak_from_this();
  backend::WebviewSetup setup{
      .label = definition.label,
      .url = std::move(url),
      .origin = std::string(backend::app_origin()),
      .init_scripts = init_scripts_for(definition.label, definition.label),
      .serve = [weak](std::string_view request_url) -> AssetResponse {
        auto self = weak.lock();
        if (!self || !self->context_.assets) {
          return AssetResponse{
              .status = 404, .content_type = "text/plain", .headers = {}, .body = {}};
        }
        return serve_asset(*self->context_.assets, request_url, backend::app_origin());
      },
      .on_ipc =
          [weak, label = definition.label](backend::IpcRequest request) {
            if (auto self = weak.lock()) self->on_ipc(label, std::move(request));
          },
      .on_document_gone =
          [weak, label = definition.label](std::string document) {
            auto self = weak.lock();
            if (!self) return;
            // The document is looked up by the window's label, because the web view created here
            // carries that label.
            if (auto webview = self->webview_by_label(label)) {
              self->document_gone(webview_id(*webview), document);
            }
          },
      .admits_new_window =
          [weak](std::string_view request_url) {
            auto self = weak.lock();
            return self && self->admit_new_window(request_url).ok();
          },
      .open_new_window =
          [weak](std::string_view request_url) {
            if (auto self = weak.lock()) self->open_new_window(request_url);
          },
      .data_directory = {},
      .cache_directory = {},
      .ephemeral = false,
  };
  place_browsing_data(setup, definition, context_.configuration.identifier);
  const IconImage* icon = context_.default_window_icon ? &*context_.default_window_icon : nullptr;
  auto handles = backend::create_window(definition, icon, std::move(setup));
  if (!handles) return err(std::move(handles).error().message);

  // Both maximized flags start from the definition: maximized is the flag that requests change,
  // and wm_maximized is the state last reported by the window manager.
  WindowRecord record{
      .id = handles.value().window,
      .label = definition.label,
      .definition = definition,
      .webviews = {WebviewRecord{handles.value().webview, definition.label}},
      .maximized = definition.maximized,
      .wm_maximized = definition.maximized,
  };
  Webview webview(shared_from_this(), record.id, handles.value().webview, definition.label,
                  definition.label);
  {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(record));
  }
  return WebviewWindow(std::move(webview));
}

// Adds a web view to an existing window. Its label must be unique among web view labels only, so
// it may equal the label of a different window.
Result<Webview> Runtime::attach_webview(backend::WindowId window_id, backend::WebviewId webview_id,
                                        std::string label) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    for (const auto& webview : window.webviews) {
      if (webview.label == label) return err("a webview with label `" + label + "` already exists");
    }
  }
  WindowRecord* window = find_window(window_id);
  if (!window) return err("window not found");
  window->webviews.push_back(WebviewRecord{webview_id, label});
  return Webview(shared_from_this(), window->id, webview_id, std::move(label), window->label);
}

// A window's handle is built on its first web view, which create_window always adds when it makes
// the record.
std::optional<WebviewWindow> Runtime::window_by_label(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window.label == label)
      return WebviewWindow(webview_handle(window, window.webviews.front()));
  }
  return std::nullopt;
}

std::vector<WebviewWindow> Runtime::windows() {
  std::lock_guard lock(mutex_);
  std::vector<WebviewWindow> all;
  for (const auto& window : windows_) {
    all.push_back(WebviewWindow(webview_handle(window, window.webviews.front())));
  }
  return all;
}

std::optional<Webview> Runtime::webview_by_label(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    for (const auto& webview : window.webviews) {
      if (webview.label == label) return webview_handle(window, webview);
    }
  }
  return std::nullopt;
}

std::vector<Webview> Runtime::webviews() {
  std::lock_guard lock(mutex_);
  std::vector<Webview> all;
  for (const auto& window : windows_) {
    for (const auto& webview : window.webviews) all.push_back(webview_handle(window, webview));
  }
  return all;
}

// A window counts as a WebviewWindow only while every web view in it carries the window's label.
// Attaching a web view with another label makes this return an error.
Result<WebviewWindow, Json> Runtime::webview_window_of(const Webview& webview) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window.id != webview.window_id_) continue;
    for (const auto& other : window.webviews) {
      if (other.label != window.label) {
        return Err{Json("current webview is not a WebviewWindow")};
      }
    }
    return WebviewWindow(webview);
  }
  // The window is gone, and no web view of another label is left in it: the handle stays valid,
  // and its requests are discarded.
  return WebviewWindow(webview);
}

std::optional<WindowDefinition> Runtime::definition_of(backend::WindowId id) {
  std::lock_guard lock(mutex_);
  if (const WindowRecord* window = find_window(id)) return window->definition;
  return std::nullopt;
}

bool Runtime::maximized_flag(backend::WindowId id) {
  std::lock_guard lock(mutex_);
  const WindowRecord* window = find_window(id);
  return window && window->maximized;
}

// On the loop thread the task runs at once and the call returns true. On any other thread the task
// is posted, and the return value reports whether posting succeeded.
bool Runtime::on_loop(std::function<void()> task) {
  if (backend::is_loop_thread()) {
    task();
    return true;
  }
  return backend::post(std::move(task));
}

// Carries out a window operation. On the loop thread it runs inline, except Close, which is always
// posted so that it runs after the current loop task. The only error is a failed post.
Result<void, RuntimeError> Runtime::request(backend::WindowId id, WindowOp op) {
  if (op != WindowOp::Close && backend::is_loop_thread()) {
    carry_out(id, op);
    return {};
  }
  auto self = shared_from_this();
  if (!backend::post([self, id, op] { self->carry_out(id, op); })) {
    return Err{RuntimeError{RuntimeError::Kind::FailedToSendMessage}};
  }
  return {};
}

// Reads the requested maximized flag through the loop, so the read is ordered after every
// operation posted before it. The caller waits on the one-shot for the answer.
Result<bool, RuntimeError> Runtime::query_maximized(backend::WindowId id) {
  auto [sender, receiver] = OneShot<bool>::make();
  auto self = shared_from_this();
  auto answer = [self, id, sender = std::move(sender)] {
    std::optional<bool> flag;
    {
      std::lock_guard lock(self->mutex_);
      if (const WindowRecord* window = self->find_window(id)) flag = window->maximized;
    }
    // A window that is gone gets no answer: the sender is released unsent.
    if (flag) sender.send(*flag);
  };
  // On the loop thread the answer is produced before wait is called, so the wait returns at once
  // instead of waiting for the loop that is running this call.
  if (backend::is_loop_thread()) {
    auto task = std::move(answer);
    task();
  } else if (!backend::post(std::move(answer))) {
    return Err{RuntimeError{RuntimeError::Kind::FailedToSendMessage}};
  }
  // The receiver gets nothing when the window is missing, because the sender is dropped unsent,
  // and this is reported as FailedToReceiveMessage.
  auto value = receiver.wait();
  if (!value) return Err{RuntimeError{RuntimeError::Kind::FailedToReceiveMessage}};
  return *value;
}

// Does nothing when the window has left the table. The record lock is released before the toolkit
// is called.
void Runtime::carry_out(backend::WindowId id, WindowOp op) {
  {
    std::lock_guard lock(mutex_);
    WindowRecord* window = find_window(id);
    if (!window) return;  // the platform no longer has it: discarded
    // The flag changes before the toolkit is asked, so a query right after reads the new state.
    if (op == WindowOp::Maximize) window->maximized = true;
    if (op == WindowOp::Unmaximize) window->maximized = false;
  }
  switch (op) {
    case WindowOp::Minimize:
      backend::minimize(id);
      break;
    case WindowOp::Maximize:
      backend::maximize(id);
      break;
    case WindowOp::Unmaximize:
      backend::unmaximize(id);
      break;
    case WindowOp::StartDragging:
      backend::start_dragging(id);
      break;
    case WindowOp::Close:
      close_window(id);
      break;
  }
}

// Delivers CloseRequested to the plugins and the callback first, and then destroys the window.
// Nothing can cancel the close in between.
void Runtime::close_window(backend::WindowId id) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    WindowRecord* window = find_window(id);
    if (!window) return;
    label = window->label;
  }
  deliver(run_event::Window{label, window_event::CloseRequested{}});
  backend::destroy(id);
}

namespace {

// Produces 32 lowercase hex digits: four 32-bit words, each written as eight digits, starting from
// the lowest four bits.
std::string random_channel_id() {
  // 128 bits from the system's random source (getrandom on Linux, RtlGenRandom on Windows).
  std::random_device source;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) id += kDigits[word & 0xF];
  }
  return id;
}

// The length limit is checked before the characters, so an over-long name always gets the length
// error.
Result<void> check_event_name(std::string_view event) {
  if (event.size() > kMaxEventNameBytes) {
    return err("Event name is longer than " + std::to_string(kMaxEventNameBytes) +
               " bytes, the most an event name may have.");
  }
  if (!is_valid_event_name(event)) {
    return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return {};
}

}  // namespace

Result<void> validate_event_name(std::string_view event) { return check_event_name(event); }

// A listener or channel item belongs to a single document of a web view. Calls that do not name
// their document are refused.
Result<DocumentKey> Runtime::calling_document(const Invoke& invoke) const {
  if (invoke.message.document.empty()) return err("the calling document is unknown");
  return DocumentKey{webview_id(invoke.message.webview), invoke.message.document};
}

// Callers must hold mutex_. Page listeners and app listeners of the document count against the
// same limit.
Result<void> Runtime::admits_listener(const DocumentKey& document, std::string_view event) const {
  if (auto name = check_event_name(event); !name) return name;
  std::size_t held = 0;
  for (const auto& listener : listeners_) held += listener.document == document;
  for (const auto& listener : app_listeners_) held += listener.document == document;
  if (held >= kMaxListenersPerDocument) {
    return err("this document already has " + std::to_string(kMaxListenersPerDocument) +
               " listeners, the most one document may have");
  }
  return {};
}

// Ids come from next_listener_id_, which app listeners also use, so an id is never given to both
// kinds at once.
Result<std::uint32_t> Runtime::listen(const Invoke& invoke, std::string event, EventTarget target,
                                      std::uint32_t handler) {
  auto document = calling_document(invoke);
  if (!document) return Err{document.error()};
  std::lock_guard lock(mutex_);
  if (auto admitted = admits_listener(document.value(), event); !admitted) {
    return Err{admitted.error()};
  }
  const std::uint32_t id = next_listener_id_++;
  listeners_.push_back(
      Listener{id, std::move(event), std::move(target), std::move(document).value(), handler});
  return id;
}

// Returns true only if a listener of the calling document with this id and this event name was
// removed.
bool Runtime::unlisten(const Invoke& invoke, std::string_view event, std::uint32_t event_id) {
  auto document = calling_document(invoke);
  if (!document) return false;
  std::lock_guard lock(mutex_);
  // A document may only remove its own listeners.
  return std::erase_if(listeners_, [&](const Listener& l) {
           return l.id == event_id && l.event == event && l.document == document.value();
         }) > 0;
}

// Gathers the matching listeners under the lock and then hands the deliveries to the loop. If no
// listener matches, the payload is never serialised and nothing is posted.
void Runtime::emit(const EventTarget& target, std::string_view event, const Json& payload) {
  // One delivery per listening document, with the payload's text made once for all of them.
  std::map<DocumentKey, backend::EventDelivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const std::string> text;
    for (const auto& listener : listeners_) {
      if (listener.event != event || !listener.target.hears(target)) continue;
      // The serialised text is shared by every delivery, so it is built only once, whatever number
      // of documents receive it.
      if (!text) text = std::make_shared<const std::string>(to_page_json(payload));
      backend::EventDelivery& delivery = deliveries[listener.document];
      if (!delivery.payload) {
        delivery.event = listener.event;
        delivery.payload = text;
      }
      delivery.listeners.push_back({listener.handler, listener.id});
    }
  }
  if (deliveries.empty()) return;
  on_loop([deliveries = std::move(deliveries)] {
    for (const auto& [document, delivery] : deliveries) {
      backend::deliver_event(document.webview, document.document, delivery);
    }
  });
}

// Drops every page listener, app listener and waiting channel item of one document. The second
// lock is taken after the first has been released.
void Runtime::document_gone(backend::WebviewId webview, const std::string& document) {
  const DocumentKey key{webview, document};
  {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.document == key; });
    std::erase_if(app_listeners_, [&](const AppListener& l) { return l.document == key; });
  }
  std::lock_guard lock(channels_.mutex);
  std::erase_if(channels_.pending, [&](const auto& entry) { return entry.second.owner == key; });
}

Result<std::uint32_t> Runtime::register_app_listener(const Invoke& invoke, std::string event,
                                                     std::uint32_t handler) {
  auto document = calling_document(invoke);
  if (!document) return Err{document.error()};
  std::lock_guard lock(mutex_);
  if (auto admitted = admits_listener(document.value(), event); !admitted) {
    return Err{admitted.error()};
  }
  const std::uint32_t id = next_listener_id_++;
  app_listeners_.push_back(AppListener{id, std::move(event), std::move(document).value(), handler});
  return id;
}

bool Runtime::remove_app_listener(const Invoke& invoke, std::string_view event, std::uint32_t id) {
  auto document = calling_document(invoke);
  if (!document) return false;
  std::lock_guard lock(mutex_);
  return std::erase_if(app_listeners_, [&](const AppListener& l) {
           return l.id == id && l.event == event && l.document == document.value();
         }) > 0;
}

// Stores data for one document under a new random id and returns that id. Each document may have
// at most kMaxChannelDataPerDocument items waiting, and an empty document name is refused.
Result<std::string> Runtime::queue_channel_data(backend::WebviewId webview, std::string document,
                                                Json data) {
  if (document.empty()) return err("channel data needs the document it is for");
  DocumentKey owner{webview, std::move(document)};
  std::lock_guard lock(channels_.mutex);
  std::size_t held = 0;
  for (const auto& [id, item] : channels_.pending) held += item.owner == owner;
  if (held >= kMaxChannelDataPerDocument) {
    return err("this document already has " + std::to_string(kMaxChannelDataPerDocument) +
               " items of channel data waiting, the most one document may have");
  }
  std::string id;
  // A new id is drawn until it matches no waiting item, so the ids of items still waiting are all
  // different.
  do {
    id = random_channel_id();
  } while (channels_.pending.contains(id));
  channels_.pending.emplace(id, ChannelQueue::Item{std::move(owner), std::move(data)});
  return id;
}

// Each item can be taken once, because a successful take erases it. A second take with the same id
// gets nothing.
std::optional<Json> Runtime::take_channel_data(const Invoke& invoke, std::string_view id) {
  auto document = calling_document(invoke);
  if (!document) return std::nullopt;
  std::lock_guard lock(channels_.mutex);
  auto it = channels_.pending.find(id);
  // Another document's data is as absent as data that never was.
  if (it == channels_.pending.end() || !(it->second.owner == document.value())) return std::nullopt;
  Json data = std::move(it->second.data);
  channels_.pending.erase(it);
  return data;
}

}  // namespace trellis::detail
