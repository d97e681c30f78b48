// The builder's plugin list, command handler and set-up step, and the build's order and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"
#include "os_probe.hpp"
#include "trellis/native_path.hpp"
#include "trellis/opener.hpp"
#include "trellis/process.hpp"

namespace {

using fixtures::PluginLog;
using fixtures::RecordingPlugin;
using trellis::Builder;
using trellis::testing::TestApp;

const std::vector<std::string> kCoreAfterUser = {"path",    "event", "window",
                                                 "webview", "app",   "resources",
                                                 "image",   "menu",  "__TRELLIS_CHANNEL__"};

// Builds the expected full plugin list by appending the core names to the user names:
// with_core({"opener"}) gives "opener" followed by the nine core names, ending with the channel
// plugin.
std::vector<std::string> with_core(std::vector<std::string> user) {
  user.insert(user.end(), kCoreAfterUser.begin(), kCoreAfterUser.end());
  return user;
}

// With a single user plugin, this checks that the core plugins come after user plugins rather than
// before them.
TEST(Builder, PluginListEndsAsUserPluginsThenCorePluginsThenChannel) {
  Builder builder;
  builder.plugin(trellis::opener::init({.open_js_links_on_click = true}));
  auto app = fixtures::start(std::move(builder), fixtures::context());
  EXPECT_EQ(app.plugin_names(), with_core({"opener"}));
}

// Re-adding "x" removes the first "x" at the moment plugin() is called and puts the new one at the
// end. The final order is therefore y then x, not x then y.
TEST(Builder, AddingAPluginRemovesTheSameNamedOneAndAppends) {
  PluginLog log;
  bool first_released = false;
  Builder builder;
  // The third argument (std::nullopt here) means this plugin reports no start error. The fourth
  // argument is the flag this test expects to be true once the plugin has been replaced.
  builder.plugin(std::make_unique<RecordingPlugin>("x", &log, std::nullopt, &first_released))
      .plugin(std::make_unique<RecordingPlugin>("y", &log))
      .plugin(std::make_unique<RecordingPlugin>("x", &log));
  // This is checked before start, so the replaced plugin must be released by plugin() itself, not
  // later during the build.
  EXPECT_TRUE(first_released);
  auto app = fixtures::start(std::move(builder), fixtures::context());
  EXPECT_EQ(app.plugin_names(), with_core({"y", "x"}));
  // Each plugin of the list is initialised exactly once, in list order.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"init y null", "init x null"}));
}

// Settings are looked up by plugin name in configuration.plugins. A plugin with no entry receives
// null, which is why "b" logs "init b null".
TEST(Builder, PluginsGetTheirSettingsFromTheConfiguration) {
  PluginLog log;
  auto context = fixtures::context();
  context.configuration.plugins.insert("a", trellis::Json{{"k", 1}});
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", &log))
      .plugin(std::make_unique<RecordingPlugin>("b", &log));
  auto app = fixtures::start(std::move(builder), std::move(context));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"init a {\"k\":1}", "init b null"}));
}

// The build stops at the first plugin error. Plugin "c" is never initialised, so its own error
// never appears, while "a" has already been initialised by then.
TEST(Builder, TheFirstFailingPluginEndsTheBuildWithItsError) {
  PluginLog log;
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", &log))
      .plugin(std::make_unique<RecordingPlugin>("b", &log, "b could not start"))
      .plugin(std::make_unique<RecordingPlugin>("c", &log, "c could not start either"));
  // TestApp::start is used here instead of fixtures::start because the test reads the error from
  // the result of a failed build.
  auto built = TestApp::start(std::move(builder), fixtures::context());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "b could not start");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"init a null", "init b null"}));
}

// A plugin whose initialize throws instead of returning an error result. It checks that the
// exception becomes an ordinary build error.
class ThrowingPlugin final : public trellis::Plugin {
 public:
  std::string_view name() const override { return "thrower"; }
  trellis::Result<void> initialize(trellis::AppHandle&, const trellis::Json&) override {
    throw std::runtime_error("settings unreadable");
  }
};

TEST(Builder, APluginThatThrowsWhileStartingFailsTheBuild) {
  Builder builder;
  builder.plugin(std::make_unique<ThrowingPlugin>());
  auto built = TestApp::start(std::move(builder), fixtures::context());
  ASSERT_FALSE(built.ok());
  // The builder wraps the exception text as "plugin <name> failed: <what()>".
  EXPECT_EQ(built.error().message, "plugin thrower failed: settings unreadable");
}

// Two user plugins with one name silently replace each other. A user plugin that reuses a core
// plugin's name instead fails the build, and the failure only shows at start.
TEST(Builder, APluginMayNotTakeTheNameOfACorePlugin) {
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("window", nullptr));
  auto built = TestApp::start(std::move(builder), fixtures::context());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "a plugin named `window` is already registered");
}

// fail_backend_init makes the backend refuse to start with the given text. It is reset to nullopt
// right after start and before any ASSERT, so a failed assertion cannot leave later tests with a
// broken backend.
TEST(Builder, ABackendThatCannotStartFailsTheBuild) {
  trellis::testing::fail_backend_init("failed to initialise GTK: cannot open display");
  auto built = TestApp::start(Builder(), fixtures::context());
  trellis::testing::fail_backend_init(std::nullopt);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "failed to initialise GTK: cannot open display");
}

// With no invoke_handler installed, even commands that the context lets the local page call get a
// failing reply naming the command.
TEST(Builder, TheDefaultHandlerClaimsNoCommand) {
  auto app = fixtures::start(Builder(), fixtures::context({.local_commands = {"mine", "yours"}}));
  for (const char* name : {"mine", "yours"}) {
    auto reply = app.call("main", fixtures::kLocalPage, name);
    // Exactly one answer: the call is neither left pending nor answered twice.
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->value(), std::string("Command ") + name + " not found");
  }
}

// The second handler does not fall back to the first. "yours", which only the first handler
// claims, is reported as not found, and the first handler's log stays empty.
TEST(Builder, InstallingAHandlerReplacesTheEarlierOneWhole) {
  fixtures::HandlerLog first;
  fixtures::HandlerLog second;
  Builder builder;
  builder.invoke_handler(fixtures::claiming({"mine", "yours"}, &first))
      .invoke_handler(fixtures::claiming({"mine"}, &second));
  auto app =
      fixtures::start(std::move(builder), fixtures::context({.local_commands = {"mine", "yours"}}));
  EXPECT_TRUE(app.call("main", fixtures::kLocalPage, "mine")->ok());
  auto yours = app.call("main", fixtures::kLocalPage, "yours");
  EXPECT_EQ(yours->value(), "Command yours not found");
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(second.calls, std::vector<std::string>{"mine"});
}

// build runs on a std::thread, not on the test's main thread. The refusal is a panic caught by
// catch_panic, so build never returns and built stays false.
TEST(Builder, TheRuntimeIsRefusedOffTheMainThread) {
  std::optional<trellis::PanicPayload> refusal;
  bool built = false;
  std::thread other([&] {
    refusal =
        trellis::catch_panic([&] { built = std::move(Builder()).build(fixtures::context()).ok(); });
  });
  other.join();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_FALSE(built);
  EXPECT_EQ(refusal->message, "the event loop must be created on the main thread");
}

TEST(Builder, CommandLineArgumentsAreTheProcesssOwn) {
  auto app = fixtures::start(Builder(), fixtures::context());
  const auto& args = app.handle().command_line_args();
  // This is googletest's saved copy of the test process's own argv, so the app's arguments must be
  // the real command line.
  const auto& expected = ::testing::internal::GetArgvs();
  EXPECT_EQ(args, expected);
}

TEST(Builder, AFixedWebviewRuntimeIsNamedBesideTheExecutable) {
  // The variable is unset first so that the first app shows only what the default install mode
  // does. It is unset again at the end so later tests start without it.
  probe::unset_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  {
    auto app = fixtures::start(Builder(), fixtures::context());
    EXPECT_EQ(std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  }
  auto context = fixtures::context();
  // The relative path is written with forward slashes. The expected value is the executable's
  // directory joined with it in native form, then converted back to UTF-8.
  context.configuration.bundle.windows.webview_install_mode =
      trellis::WebviewFixedRuntime{"runtime/fixed"};
  auto app = fixtures::start(Builder(), std::move(context));
  const char* folder = std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  ASSERT_NE(folder, nullptr);
  const auto exe = trellis::process::executable_path();
  ASSERT_TRUE(exe.has_value());
  // In the system's separators: "runtime\fixed" on Windows.
  EXPECT_EQ(std::string(folder),
            trellis::native_path::to_utf8(exe->parent_path() /
                                          *trellis::native_path::from_utf8("runtime/fixed")));
  probe::unset_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
}

// --- the ready step ---

struct ReadyLog {
  std::vector<std::string> entries;
};

// Turns each run event into a short log text. A window event shows its label and the index of its
// inner variant; exit-requested shows its code or "none".
std::string describe(const trellis::RunEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, trellis::run_event::Ready>) {
          return "ready";
        } else if constexpr (std::is_same_v<E, trellis::run_event::Window>) {
          return "window " + e.label + " " + std::to_string(e.event.index());
        } else if constexpr (std::is_same_v<E, trellis::run_event::ExitRequested>) {
          return "exit-requested " + (e.code ? std::to_string(*e.code) : std::string("none"));
        } else {
          return "exit";
        }
      },
      event);
}

// The order checked here: windows are created first, so asset set-up sees both, then the setup
// step runs, then Ready reaches the run callback. The window passed with false is never created:
// it is missing from the asset list and from the probe, and setup counts 2.
TEST(Ready, WindowsThenAssetSetUpThenSetUpStepThenTheReadyEvent) {
  ReadyLog log;
  auto assets = std::make_unique<fixtures::MemoryAssets>();
  // Joins each label with a trailing ";", so two windows give "first;second;".
  assets->on_setup = [&](trellis::AppHandle& app) {
    std::string windows;
    for (const auto& w : app.webview_windows()) windows += w.label() + ";";
    log.entries.push_back("assets " + windows);
  };
  Builder builder;
  builder.setup([&](trellis::AppHandle& app) -> trellis::Result<void> {
    log.entries.push_back("setup " + std::to_string(app.webview_windows().size()));
    return {};
  });
  auto context = fixtures::context(
      {},
      {fixtures::window("first"), fixtures::window("skipped", false), fixtures::window("second")},
      std::move(assets));
  auto app = fixtures::start(std::move(builder), std::move(context),
                             [&](trellis::AppHandle&, const trellis::RunEvent& event) {
                               log.entries.push_back(describe(event));
                             });
  EXPECT_EQ(log.entries, (std::vector<std::string>{"assets first;second;", "setup 2", "ready"}));
  EXPECT_TRUE(app.window("first").exists);
  EXPECT_FALSE(app.window("skipped").exists);
}

// A failing setup step is not reported through the build result. It panics with "Failed to setup
// app: " in front of the step's own text.
TEST(Ready, ASetUpFailurePanicsWithItsText) {
  Builder builder;
  builder.setup([](trellis::AppHandle&) -> trellis::Result<void> { return trellis::err("boom"); });
  auto failure = trellis::catch_panic([&] {
    auto app = trellis::testing::TestApp::start(std::move(builder), fixtures::context());
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "Failed to setup app: boom");
}

// A window creation failure panics with the same prefix. Windows are created before the setup
// step, so the step never runs. The failure switch is reset before the asserts.
TEST(Ready, AWindowThatCannotBeCreatedPanicsWithTheError) {
  trellis::testing::fail_window_creation("no web view runtime was found");
  bool setup_ran = false;
  Builder builder;
  builder.setup([&](trellis::AppHandle&) -> trellis::Result<void> {
    setup_ran = true;
    return {};
  });
  auto failure = trellis::catch_panic([&] {
    auto app = trellis::testing::TestApp::start(std::move(builder), fixtures::context());
  });
  trellis::testing::fail_window_creation(std::nullopt);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "Failed to setup app: no web view runtime was found");
  EXPECT_FALSE(setup_ran);
}

// A duplicate window label is only caught during set-up, and it panics rather than failing the
// build result.
TEST(Ready, TwoWindowsWithOneLabelFailTheSetUp) {
  auto failure = trellis::catch_panic([&] {
    auto app = trellis::testing::TestApp::start(
        Builder(), fixtures::context({}, {fixtures::window("main"), fixtures::window("main")}));
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "Failed to setup app: a window with label `main` already exists");
}

}  // namespace
