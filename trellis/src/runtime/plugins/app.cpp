// The app plugin: what the application says about itself, and its page listeners.
#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"

namespace trellis::detail {

namespace {

// Answers each of its commands from the Runtime of the calling web view and its application
// context, and returns false for any other command name.
class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool extend_api(Invoke& invoke) override {
    const std::string& command = invoke.message.command;
    Runtime& runtime = Runtime::of(invoke.message.webview);
    const ApplicationContext& context = runtime.context();
    if (command == "version") {
      // The version is sent as its text form, not as a structured value.
      invoke.resolver.resolve(context.package_details.version.to_string());
    } else if (command == "name") {
      invoke.resolver.resolve(context.package_details.name);
    } else if (command == "identifier") {
      invoke.resolver.resolve(context.configuration.identifier);
    } else if (command == "trellis_version") {
      invoke.resolver.resolve(std::string(kTrellisVersion));
    } else if (command == "bundle_type") {
      // Set only by a packager; a program run from its build has none.
      invoke.resolver.resolve(nullptr);
    } else if (command == "supports_multiple_windows") {
      invoke.resolver.resolve(true);
    } else if (command == "register_listener") {
      // Both arguments are read before either is checked, and a missing `event` is reported ahead
      // of a bad `handler`.
      auto event = string_arg(invoke.message.payload, "event");
      auto handler = u32_arg(invoke.message.payload, "handler");
      if (!event) {
        invoke.resolver.reject(event.error().message);
      } else if (!handler) {
        invoke.resolver.reject(handler.error().message);
      } else {
        // answer resolves with the value register_app_listener gives, or rejects with its error
        // text.
        answer(invoke,
               runtime.register_app_listener(invoke, std::move(event).value(), handler.value()));
      }
    } else if (command == "remove_listener") {
      auto event = string_arg(invoke.message.payload, "event");
      auto id = u32_arg(invoke.message.payload, "id");
      if (!event) {
        invoke.resolver.reject(event.error().message);
      } else if (!id) {
        invoke.resolver.reject(id.error().message);
      } else if (!runtime.remove_app_listener(invoke, event.value(), id.value())) {
        invoke.resolver.reject("listener " + std::to_string(id.value()) + " not found");
      } else {
        invoke.resolver.resolve(nullptr);
      }
    } else {
      // Unknown command: nothing is resolved or rejected here.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace trellis::detail
