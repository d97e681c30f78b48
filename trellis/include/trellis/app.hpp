// The application: its builder, the built application, and the handle through which plugins,
// commands and the run-event callback reach it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/context.hpp"
#include "trellis/event.hpp"
#include "trellis/invoke.hpp"
#include "trellis/json.hpp"
#include "trellis/plugin.hpp"
#include "trellis/result.hpp"
#include "trellis/window.hpp"

namespace trellis {

namespace detail {
class Runtime;
}
namespace testing {
struct Access;
}

// The version of the platform, as the app plugin reports it.
inline constexpr std::string_view kTrellisVersion = "1.0.0";

// Reaches the running application from any thread. Copies share the application.
class AppHandle {
 public:
  const AppConfiguration& config() const;
  const PackageDetails& package_info() const;
  const AccessPolicy& access_policy() const;

  std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
  // All windows that exist now, in the order they were created.
  std::vector<WebviewWindow> webview_windows() const;

  // The process's command-line arguments, argv[0] first, as the system recorded them.
  const std::vector<std::string>& command_line_args() const;

  // Sends an event to the pages' listeners: to all of them, or to those that hear `target`.
  void emit(std::string_view event, const Json& payload) const;
  void emit_to(const EventTarget& target, std::string_view event, const Json& payload) const;

  // Asks the event loop to end with `code`; the exit event follows.
  void exit(int code) const;

  bool on_loop_thread() const;

 private:
  friend class detail::Runtime;
  friend class App;
  explicit AppHandle(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

  std::shared_ptr<detail::Runtime> runtime_;
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
using RunEventCallback = std::function<void(AppHandle&, const RunEvent&)>;

class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  ~App();

  AppHandle& handle() { return handle_; }

  // Runs the event loop on this thread (the thread that built the application). When the loop is
  // ready it creates the configured windows whose `create` is set, calls the assets' set-up hook
  // and the builder's set-up step (a failure panics with "Failed to setup app: " + the error).
  // Every event goes to `callback`. The loop ends when the last window has gone (code 0), when a
  // quit arrives (code 0) or when exit was asked for; then the exit event is delivered once,
  // standard output is flushed and the process ends with the code. A panic raised while an event
  // is handled leaves run().
  [[noreturn]] void run(RunEventCallback callback) &&;

 private:
  friend class Builder;
  friend struct testing::Access;
  explicit App(std::shared_ptr<detail::Runtime> runtime);

  std::shared_ptr<detail::Runtime> runtime_;
  AppHandle handle_;
};

// What is to be built. Defaults: no plugins, a command handler that claims no command, a set-up
// step that does nothing, no menu, and the event loop only on the process's main thread.
class Builder {
 public:
  Builder();

  // Removes every plugin of the same name, then appends this one.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the command handler whole.
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook setup);

  // Builds the application from the builder and the context: creates the runtime on this thread
  // (a panic unless it is the process's main thread), adds the core plugins path, event, window,
  // webview, app, resources, image and menu (each initialised, then appended), the managed state
  // and the channel plugin, then initialises every plugin in list order. The first failure ends
  // the build with its error.
  Result<App> build(ApplicationContext context) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
};

}  // namespace trellis
