// Small contexts, assets and plugins for the runtime's tests.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "null/testing.hpp"
#include "trellis/app.hpp"
#include "trellis/context.hpp"
#include "trellis/glob.hpp"

namespace fixtures {

// The page address every test here passes as the calling page. The window the `context()` fixture
// opens loads this same address, as the WebviewSetup test expects, and the grants that
// `local_grant` builds admit calls made from it.
inline constexpr const char* kLocalPage = "trellis://localhost/index.html";

// Assets held in memory, stored unencoded; counts set-up calls.
class MemoryAssets final : public trellis::Assets {
 public:
  // The map is keyed by the exact asset key, such as "/index.html". The default map is empty, so
  // `get` then misses for every key and `for_each` visits nothing.
  explicit MemoryAssets(std::map<std::string, std::string> files = {}) : files_(std::move(files)) {}

  // Marked const like the base method, so the count lives in a mutable field. Each call adds one
  // to `setups` and only then runs the hook, so a hook that reads `setups` already sees its own
  // call counted.
  void setup(trellis::AppHandle& app) const override {
    ++setups;
    if (on_setup) on_setup(app);
  }
  // Matches the key exactly, case and leading slash included. An absent key gives nullopt. A hit
  // copies the stored text byte for byte, because the files are kept unencoded.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // Visits in the map's sorted key order. Each span borrows the stored string's bytes and is valid
  // only during that one `visit` call.
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit)
      const override {
    for (const auto& [key, text] : files_) {
      visit(key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
  }
  // Reports no CSP hashes for any key, so nothing is ever passed to the callback.
  void for_each_csp_hash(std::string_view,
                         const std::function<void(const trellis::CspHash&)>&) const override {}

  // Mutable so that the const `setup` can count its calls.
  mutable std::atomic<int> setups{0};
  // Optional hook. When it is left empty, `setup` only counts.
  std::function<void(trellis::AppHandle&)> on_setup;

 private:
  std::map<std::string, std::string> files_;
};

// Builds a grant for the app's own local origin, limited to windows whose label matches the glob
// `window`. The compile result is unwrapped, so the pattern must compile. The last two members are
// left empty.
inline trellis::ResolvedGrant local_grant(std::string window = "main") {
  return trellis::ResolvedGrant{trellis::LocalOrigin{},
                                {std::move(trellis::Glob::compile(window)).unwrap()},
                                {},
                                std::nullopt};
}

// Like `local_grant`, but the origin is a compiled origin pattern instead of the local origin.
// Both patterns must compile, because each result is unwrapped.
inline trellis::ResolvedGrant remote_grant(std::string pattern, std::string window = "main") {
  return trellis::ResolvedGrant{std::move(trellis::OriginPattern::compile(pattern)).unwrap(),
                                {std::move(trellis::Glob::compile(window)).unwrap()},
                                {},
                                std::nullopt};
}

// Tests fill this with designated initializers, such as `{.local_commands = {...}, .opener_scope =
// scope}`. An empty `{}` yields a policy with an app manifest and no commands, manifests or
// scopes.
struct PolicyFixture {
  // Command keys admitted for the local page in window "main".
  std::vector<std::string> local_commands;
  // Manifests: key -> (permission identifier -> allowed commands).
  std::map<std::string, std::map<std::string, std::vector<std::string>>> manifests;
  // When set, `policy` registers it as the global scope under the key "opener".
  std::optional<trellis::PluginScope> opener_scope;
  bool has_app_manifest = true;
  // The window-label pattern of the local grants.
  std::string window_pattern = "main";
};

// Turns the rows into AccessPolicyParts and builds one AccessPolicy from them. For example,
// `{.local_commands = {"plugin:opener|open_path"}}` admits exactly that one command, for the local
// page in windows matching "main".
inline trellis::AccessPolicy policy(const PolicyFixture& rows) {
  trellis::AccessPolicyParts parts;
  parts.has_app_manifest = rows.has_app_manifest;
  // Each listed command gets a single grant for the local origin, limited to `window_pattern`.
  for (const auto& key : rows.local_commands) {
    parts.allowed_commands.insert(key, {local_grant(rows.window_pattern)});
  }
  for (const auto& [key, permissions] : rows.manifests) {
    trellis::PermissionManifest manifest;
    // Each identifier becomes one permission that carries its command list. The permission is
    // stored under the same identifier within its manifest.
    for (const auto& [identifier, commands] : permissions) {
      trellis::AccessPermission permission;
      permission.identifier = identifier;
      permission.allowed_commands = commands;
      manifest.permissions.insert(identifier, permission);
    }
    parts.manifests.insert(key, std::move(manifest));
  }
  if (rows.opener_scope) parts.global_scopes.insert("opener", *rows.opener_scope);
  return trellis::AccessPolicy(std::move(parts));
}

// The title is derived from the label: "second" gets "Test second", which the window plugin's
// `title` test expects back.
inline trellis::WindowDefinition window(std::string label, bool create = true) {
  trellis::WindowDefinition definition;
  definition.label = std::move(label);
  definition.create = create;
  definition.title = "Test " + definition.label;
  return definition;
}

// A context with the given windows (default: one window "main"), policy and assets.
inline trellis::ApplicationContext context(
    PolicyFixture rows = {}, std::vector<trellis::WindowDefinition> windows = {window("main")},
    std::unique_ptr<trellis::Assets> assets = std::make_unique<MemoryAssets>()) {
  // Value-initialised, so every field not set below keeps its default. The identifier set here is
  // the folder name that the browsing-data test expects under its data and cache paths.
  trellis::ApplicationContext context{};
  context.configuration.product_name = "Fixture";
  context.configuration.identifier = "com.example.fixture";
  context.configuration.app.windows = std::move(windows);
  context.package_details.name = "Fixture";
  // The parse result is unwrapped, so this fixed version text must parse.
  context.package_details.version = std::move(trellis::SemVer::parse("2.3.4")).unwrap();
  context.access_policy = policy(rows);
  context.assets = std::move(assets);
  return context;
}

// The program's own context, with an empty asset table.
trellis::ApplicationContext quillet_context();

// A plugin that records what happens to it, and answers "echo" with its arguments.
struct PluginLog {
  std::vector<std::string> entries;
};

// The plugin's answer to "echo" resolves with the message payload unchanged. `extend_api` returns
// false for any other command, so only "echo" is claimed here.
class RecordingPlugin final : public trellis::Plugin {
 public:
  RecordingPlugin(std::string name, PluginLog* log, std::optional<std::string> failure = {},
                  bool* released = nullptr)
      : name_(std::move(name)), log_(log), failure_(std::move(failure)), released_(released) {}
  // Sets the caller's flag when the plugin is destroyed, so a test can see that the runtime
  // released it. A null pointer skips this.
  ~RecordingPlugin() override {
    if (released_) *released_ = true;
  }

  std::string_view name() const override { return name_; }
  // Writes the log entry before checking for failure, so an initialisation that fails is logged
  // too. The entry holds the config in serialized form, for example "init p {}".
  trellis::Result<void> initialize(trellis::AppHandle&, const trellis::Json& config) override {
    if (log_) log_->entries.push_back("init " + name_ + " " + config.dump());
    if (failure_) return trellis::err(*failure_);
    return {};
  }
  bool extend_api(trellis::Invoke& invoke) override {
    if (invoke.message.command != "echo") return false;
    invoke.resolver.resolve(invoke.message.payload);
    return true;
  }

 private:
  std::string name_;
  // Not owned, and may be null. When it is not null, it must outlive the plugin.
  PluginLog* log_;
  std::optional<std::string> failure_;
  // Not owned. The flag it points at must still exist when the plugin is destroyed.
  bool* released_;
};

// Starts an application on the in-memory backend; fails the test on a build error.
inline trellis::testing::TestApp start(trellis::Builder builder, trellis::ApplicationContext ctx,
                                       trellis::RunEventCallback callback = {}) {
  auto app =
      trellis::testing::TestApp::start(std::move(builder), std::move(ctx), std::move(callback));
  // Turns a build error into a panic that carries the error's message. The value is moved out only
  // after this check.
  if (!app) trellis::panic("test application did not build: " + app.error().message);
  return std::move(app).value();
}

// A handler that claims the names in `names`, records them and answers null.
struct HandlerLog {
  std::vector<std::string> calls;
};
// The names are captured by value and the log by pointer, so the log must outlive the handler.
// When several names match, only the first one in the list is recorded. A command that matches no
// name is declined with false, and nothing is logged.
inline trellis::InvokeHandler claiming(std::vector<std::string> names, HandlerLog* log) {
  return [names = std::move(names), log](trellis::Invoke invoke) {
    for (const auto& name : names) {
      if (invoke.message.command == name) {
        log->calls.push_back(name);
        invoke.resolver.resolve(nullptr);
        return true;
      }
    }
    return false;
  };
}

}  // namespace fixtures
