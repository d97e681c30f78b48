// Plugins: named extensions of the application that carry their own commands
// ("plugin:<name>|<command>"), page scripts and event hooks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trellis/event.hpp"
#include "trellis/invoke.hpp"
#include "trellis/json.hpp"
#include "trellis/result.hpp"

namespace trellis {

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name under which pages reach the plugin's commands. Unique in an application.
  virtual std::string_view name() const = 0;

  // Called when the application is built, with the plugin's settings from the configuration (JSON
  // null when it has none). A failure ends the build with this error.
  virtual Result<void> initialize(AppHandle& app, const Json& config);

  // Scripts added to every page, at document start in every frame, after the global API.
  virtual std::vector<std::string> page_scripts() const;

  // Handles one admitted call; invoke.message.command is the plugin's own command name. Returns
  // false when the plugin has no such command (the bridge then answers "not found"); true when it
  // has answered or will answer through invoke.resolver.
  virtual bool extend_api(Invoke& invoke);

  // Every run event, before the application's run-event callback sees it.
  virtual void on_event(AppHandle& app, const RunEvent& event);
};

}  // namespace trellis
