// The webview plugin: the application's web views and their geometry. Each window's web view fills
// the window, so its geometry is the window's inner geometry.
#include "runtime/plugins/core.hpp"
#include "runtime/plugins/geometry.hpp"
#include "runtime/runtime.hpp"

namespace trellis::detail {

namespace {

class WebviewPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  bool extend_api(Invoke& invoke) override {
    const std::string& command = invoke.message.command;
    Runtime& runtime = Runtime::of(invoke.message.webview);
    if (command == "get_all_webviews") {
      Json all = Json::array();
      for (const auto& webview : runtime.webviews()) {
        all.push_back({{"windowLabel", webview.window_label()}, {"label", webview.label()}});
      }
      invoke.resolver.resolve(std::move(all));
      return true;
    }
    if (command == "webview_position" || command == "webview_size") {
      auto label = optional_string_arg(invoke.message.payload, "label");
      if (!label) {
        invoke.resolver.reject(label.error().message);
        return true;
      }
      auto webview = label.value() ? runtime.webview_by_label(*label.value())
                                   : std::optional<Webview>(invoke.message.webview);
      auto state = webview ? backend::window_state(Runtime::window_id(*webview)) : std::nullopt;
      if (!state) {
        invoke.resolver.reject("webview not found");
      } else if (command == "webview_position") {
        // Relative to the window: the web view starts at its top left corner.
        invoke.resolver.resolve(to_json(PhysicalPosition{0, 0}));
      } else {
        invoke.resolver.resolve(to_json(state->inner_size));
      }
      return true;
    }
    if (command == "internal_toggle_devtools") {
      invoke.resolver.reject(not_supported(command));
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace trellis::detail
