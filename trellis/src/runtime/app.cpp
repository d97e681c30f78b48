// The builder, the built application and its handle.
#include "trellis/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "runtime/backend.hpp"
#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"
#include "trellis/native_path.hpp"
#include "trellis/panic.hpp"
#include "trellis/process.hpp"

namespace trellis {

namespace {

// A context may name a fixed web-view runtime shipped beside the executable; the variable tells
// the engine's loader where it is. Nothing else is done on this platform.
void apply_fixed_runtime_folder(const AppConfiguration& configuration) {
  // get_if yields null unless the install mode is WebviewFixedRuntime. Each missing piece after
  // that (no executable path, an unconvertible path) quietly skips setting the variable.
  const auto* fixed =
      std::get_if<WebviewFixedRuntime>(&configuration.bundle.windows.webview_install_mode);
  if (!fixed) return;
  const auto executable = process::executable_path();
  if (!executable) return;
  const auto relative = native_path::from_utf8(fixed->path);
  if (!relative) return;
  // The configured path is joined to the executable's folder. With /opt/app/bin/app and "runtime",
  // the result is /opt/app/bin/runtime. An absolute configured path replaces the folder entirely,
  // as std::filesystem's operator/ does.
  process::set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                   native_path::to_utf8(executable->parent_path() / *relative));
}

// Does nothing for a slot already initialized, so build may pass over core slots a second time.
// The flag is set only after initialize succeeds.
Result<void> initialize_slot(detail::PluginSlot& slot, AppHandle& app,
                             const AppConfiguration& configuration) {
  if (slot.initialized) return {};
  // Static, so the null settings handed to a plugin without an entry stay alive beyond this call.
  static const Json kNoSettings = nullptr;
  const Json* settings = configuration.plugins.find(std::string(slot.plugin->name()));
  Result<void> done;
  try {
    done = slot.plugin->initialize(app, settings ? *settings : kNoSettings);
  } catch (const std::exception& error) {
    // A plugin that throws fails the build like one that reports its failure.
    return err("plugin " + std::string(slot.plugin->name()) + " failed: " + error.what());
  }
  if (!done) return done;
  slot.initialized = true;
  return {};
}

}  // namespace

// --- AppHandle ---

const AppConfiguration& AppHandle::config() const { return runtime_->context().configuration; }
const PackageDetails& AppHandle::package_info() const {
  return runtime_->context().package_details;
}
const AccessPolicy& AppHandle::access_policy() const { return runtime_->context().access_policy; }

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  return runtime_->window_by_label(label);
}
std::vector<WebviewWindow> AppHandle::webview_windows() const { return runtime_->windows(); }

const std::vector<std::string>& AppHandle::command_line_args() const {
  return runtime_->command_line_args();
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  runtime_->emit(EventTarget::any(), event, payload);
}
void AppHandle::emit_to(const EventTarget& target, std::string_view event,
                        const Json& payload) const {
  runtime_->emit(target, event, payload);
}

void AppHandle::exit(int code) const { runtime_->request_exit(code); }

bool AppHandle::on_loop_thread() const { return backend::is_loop_thread(); }

// --- App ---

App::App(std::shared_ptr<detail::Runtime> runtime)
    : runtime_(std::move(runtime)), handle_(runtime_->handle()) {}

App::~App() = default;

// Consumes the App. The callback is set before the loop starts and finish runs after it returns.
// If backend::run rethrows a callback's exception, finish and the process exit are skipped.
void App::run(RunEventCallback callback) && {
  auto runtime = std::move(runtime_);
  runtime->set_callback(std::move(callback));
  const int code = backend::run(runtime->loop_events());
  runtime->finish();
  process::exit(code);
}

// --- Builder ---

Builder::Builder()
    : handler_([](Invoke) { return false; }), setup_([](AppHandle&) { return Result<void>(); }) {}

// A plugin with the same name as an earlier one replaces it and moves to the end. Adding "a", "b",
// then another "a" leaves the order "b", "a".
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) panic("Builder::plugin was given no plugin");
  std::erase_if(plugins_,
                [&](const std::unique_ptr<Plugin>& p) { return p->name() == plugin->name(); });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook setup) {
  setup_ = std::move(setup);
  return *this;
}

Result<App> Builder::build(ApplicationContext context) && {
  // The manager: context, plugin list, command handler, set-up step.
  auto runtime =
      std::make_shared<detail::Runtime>(std::move(context), std::move(handler_), std::move(setup_));
  // User plugins enter the runtime uninitialized. The builder's list is emptied because the
  // Builder is spent after build.
  for (auto& plugin : plugins_) runtime->plugins().push_back({std::move(plugin), false});
  plugins_.clear();

  // Runs before backend::init and before any window exists, so the engine's loader can see the
  // variable.
  apply_fixed_runtime_folder(runtime->context().configuration);

  // The toolkit keeps its loop on the thread that created it, and only the main thread may.
  if (!process::on_main_thread()) {
    panic("the event loop must be created on the main thread");
  }
  if (auto started = backend::init(); !started) return Err{std::move(started).error()};

  AppHandle app = runtime->handle();
  const AppConfiguration& configuration = runtime->context().configuration;
  // Core plugins are initialized as they are added. A user plugin that already holds a core
  // plugin's name makes the build fail here.
  auto add_core = [&](std::unique_ptr<Plugin> plugin) -> Result<void> {
    if (runtime->find_plugin(plugin->name())) {
      return err("a plugin named `" + std::string(plugin->name()) + "` is already registered");
    }
    detail::PluginSlot slot{std::move(plugin), false};
    if (auto done = initialize_slot(slot, app, configuration); !done) return done;
    runtime->plugins().push_back(std::move(slot));
    return {};
  };
  for (auto make :
       {detail::make_path_plugin, detail::make_event_plugin, detail::make_window_plugin,
        detail::make_webview_plugin, detail::make_app_plugin, detail::make_resources_plugin,
        detail::make_image_plugin, detail::make_menu_plugin}) {
    if (auto added = add_core(make()); !added) return Err{std::move(added).error()};
  }

  // Recorded before the user plugins' initialize runs, so their setup can read the arguments
  // through the handle.
  runtime->set_command_line_args(process::command_line_args());

  if (auto added = add_core(detail::make_channel_plugin()); !added) {
    return Err{std::move(added).error()};
  }

  // Also visits the core slots, but initialize_slot skips those. User plugins therefore initialize
  // after every core plugin, in the order they were given, and the first failure ends the build.
  for (auto& slot : runtime->plugins()) {
    if (auto done = initialize_slot(slot, app, configuration); !done) {
      return Err{std::move(done).error()};
    }
  }
  return App(std::move(runtime));
}

}  // namespace trellis
