// The window plugin: the window controls, the maximised query, and the state queries the toolkit
// can answer. Each command acts on the window named by its `label` argument, else on the caller's.
#include <functional>
#include <map>

#include "runtime/plugins/core.hpp"
#include "runtime/plugins/geometry.hpp"
#include "runtime/runtime.hpp"
#include "trellis/scripts.hpp"

namespace trellis::detail {

namespace {

// Picks the window named by the optional "label" argument. Without one it picks the window of the
// calling web view. A "label" with the wrong type fails the same way as an unknown window label.
Result<WebviewWindow> target_window(const Invoke& invoke) {
  auto label = optional_string_arg(invoke.message.payload, "label");
  if (!label) return Err{label.error()};
  Runtime& runtime = Runtime::of(invoke.message.webview);
  const std::string& wanted =
      label.value() ? *label.value() : invoke.message.webview.window_label();
  auto window = runtime.window_by_label(wanted);
  if (!window) return err("window not found");
  return std::move(*window);
}

// Turns the outcome of a window operation into an answer: null on success, and the error's display
// text on failure.
Result<Json> reply_of(Result<void, RuntimeError> done) {
  if (!done) return err(done.error().display());
  return Json(nullptr);
}

// Reads the maximized flag and requests the opposite operation. The flag changes as soon as the
// request is carried out, so two toggles in a row alternate.
Result<Json> toggle(const WebviewWindow& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return err(maximized.error().display());
  return reply_of(maximized.value() ? window.unmaximize() : window.maximize());
}

using StateQuery = std::function<Json(const backend::WindowState&)>;

// The table of commands that answer purely from a snapshot of the toolkit's window state. It is
// built once, on the first call, and extend_api uses it both to recognise these commands and to
// answer them.
const std::map<std::string_view, StateQuery>& state_queries() {
  static const std::map<std::string_view, StateQuery> queries = {
      {"title", [](const backend::WindowState& s) { return Json(s.title); }},
      {"inner_position", [](const backend::WindowState& s) { return to_json(s.inner_position); }},
      {"inner_size", [](const backend::WindowState& s) { return to_json(s.inner_size); }},
      {"outer_position", [](const backend::WindowState& s) { return to_json(s.outer_position); }},
      {"outer_size", [](const backend::WindowState& s) { return to_json(s.outer_size); }},
      {"scale_factor", [](const backend::WindowState& s) { return Json(s.scale_factor); }},
      {"is_visible", [](const backend::WindowState& s) { return Json(s.visible); }},
      {"is_focused", [](const backend::WindowState& s) { return Json(s.focused); }},
      {"is_minimized", [](const backend::WindowState& s) { return Json(s.minimized); }},
      {"is_fullscreen", [](const backend::WindowState& s) { return Json(s.fullscreen); }},
      {"is_decorated", [](const backend::WindowState& s) { return Json(s.decorated); }},
      {"is_resizable", [](const backend::WindowState& s) { return Json(s.resizable); }},
      {"is_closable", [](const backend::WindowState& s) { return Json(s.closable); }},
      {"is_enabled", [](const backend::WindowState& s) { return Json(s.enabled); }},
      {"is_always_on_top", [](const backend::WindowState& s) { return Json(s.always_on_top); }},
      {"theme",
       [](const backend::WindowState& s) { return s.theme ? Json(*s.theme) : Json(nullptr); }},
  };
  return queries;
}

// Finds the monitor whose rectangle contains the point (x, y). Each rectangle is half-open, so a
// monitor at (1920, 0) of size 1920x1080 contains x = 1920 but not x = 3840. The first match in
// backend order wins, and a point outside every monitor gives null.
Result<Json> monitor_from_point(const Json& args) {
  auto x = number_arg(args, "x");
  if (!x) return Err{x.error()};
  auto y = number_arg(args, "y");
  if (!y) return Err{y.error()};
  for (const auto& monitor : backend::monitors()) {
    const double left = monitor.position.x;
    const double top = monitor.position.y;
    if (x.value() >= left && x.value() < left + monitor.size.width && y.value() >= top &&
        y.value() < top + monitor.size.height) {
      return to_json(monitor);
    }
  }
  return Json(nullptr);
}

// The window plugin also adds the drag-region script to every page, and that script's double-click
// sends internal_toggle_maximize.
class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  std::vector<std::string> page_scripts() const override {
    return {std::string(scripts::drag_region_script())};
  }

  bool extend_api(Invoke& invoke) override {
    const std::string& command = invoke.message.command;
    // Commands that need no target window are handled first, so they work even when the caller
    // passes no label, or a label that matches no window.
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (const auto& window : Runtime::of(invoke.message.webview).windows()) {
        labels.push_back(window.label());
      }
      invoke.resolver.resolve(std::move(labels));
      return true;
    }
    if (command == "available_monitors") {
      Json all = Json::array();
      for (const auto& monitor : backend::monitors()) all.push_back(to_json(monitor));
      invoke.resolver.resolve(std::move(all));
      return true;
    }
    if (command == "primary_monitor") {
      auto monitor = backend::primary_monitor();
      invoke.resolver.resolve(monitor ? to_json(*monitor) : Json(nullptr));
      return true;
    }
    if (command == "cursor_position") {
      auto position = backend::cursor_position();
      if (position) {
        invoke.resolver.resolve(to_json(*position));
      } else {
        invoke.resolver.reject("the cursor position is not available");
      }
      return true;
    }
    if (command == "monitor_from_point") {
      answer(invoke, monitor_from_point(invoke.message.payload));
      return true;
    }
    if (command == "activity_name" || command == "scene_identifier") {
      invoke.resolver.reject(not_supported(command));
      return true;
    }

    // Every command accepted here is answered below, so returning false is left for commands that
    // no other branch knows.
    const bool known = command == "close" || command == "maximize" || command == "minimize" ||
                       command == "unmaximize" || command == "start_dragging" ||
                       command == "toggle_maximize" || command == "internal_toggle_maximize" ||
                       command == "is_maximized" || command == "is_maximizable" ||
                       command == "is_minimizable" || command == "current_monitor" ||
                       state_queries().contains(command);
    if (!known) return false;

    // The target is resolved once, and every remaining command acts on it. If the target is not
    // found, the invoke is rejected, and it still counts as handled.
    auto target = target_window(invoke);
    if (!target) {
      invoke.resolver.reject(target.error().message);
      return true;
    }
    const WebviewWindow& window = target.value();
    Runtime& runtime = Runtime::of(window.webview());
    // The backend id comes from the target window's own web view, so a label argument redirects
    // both the queries and the operations.
    const backend::WindowId id = Runtime::window_id(window.webview());

    if (command == "close") {
      answer(invoke, reply_of(window.close()));
    } else if (command == "maximize") {
      answer(invoke, reply_of(window.maximize()));
    } else if (command == "minimize") {
      answer(invoke, reply_of(window.minimize()));
    } else if (command == "unmaximize") {
      answer(invoke, reply_of(window.unmaximize()));
    } else if (command == "start_dragging") {
      answer(invoke, reply_of(window.start_dragging()));
    } else if (command == "toggle_maximize") {
      answer(invoke, toggle(window));
    } else if (command == "internal_toggle_maximize") {
      // The double-click of a drag region: only a window that may change size toggles.
      auto definition = runtime.definition_of(id);
      // A window whose definition is gone resolves to null, as does one that is not both resizable
      // and maximizable.
      if (definition && definition->resizable && definition->maximizable) {
        answer(invoke, toggle(window));
      } else {
        invoke.resolver.resolve(nullptr);
      }
    } else if (command == "is_maximized") {
      auto maximized = window.is_maximized();
      if (maximized) {
        invoke.resolver.resolve(maximized.value());
      } else {
        invoke.resolver.reject(maximized.error().display());
      }
    } else if (command == "is_maximizable" || command == "is_minimizable") {
      // The toolkit has no such window property: the definition says.
      auto definition = runtime.definition_of(id);
      if (!definition) {
        invoke.resolver.reject("window not found");
      } else {
        invoke.resolver.resolve(command == "is_maximizable" ? definition->maximizable
                                                            : definition->minimizable);
      }
    } else if (command == "current_monitor") {
      auto monitor = backend::current_monitor(id);
      invoke.resolver.resolve(monitor ? to_json(*monitor) : Json(nullptr));
    } else {
      // The last branch covers only commands in state_queries, because every other known command
      // has its own branch above. Therefore the at() lookup below always finds an entry.
      auto state = backend::window_state(id);
      if (!state) {
        invoke.resolver.reject("window not found");
      } else {
        invoke.resolver.resolve(state_queries().at(command)(*state));
      }
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace trellis::detail
