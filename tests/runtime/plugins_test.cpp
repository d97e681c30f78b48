// The core plugins' commands as pages call them, and what each web view is set up with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fixtures.hpp"
#include "os_probe.hpp"
#include "runtime/data_home.hpp"
#include "trellis/native_path.hpp"
#include "trellis/opener.hpp"
#include "trellis/process.hpp"
#include "trellis/scripts.hpp"

namespace {

using trellis::Builder;
using trellis::Json;
using trellis::testing::TestApp;

// `args` is JSON text. `value` is the reply's result when `ok` is true, and the error text when it
// is false.
struct Case {
  const char* key;
  const char* args;
  bool ok;
  Json value;
};

// Every call comes from the local page. Each reply must be answered exactly once, and its success
// flag and value must both match.
void run_cases(TestApp& app, const std::vector<Case>& cases, const char* webview = "main") {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.args);
    auto reply = app.call(webview, fixtures::kLocalPage, c.key, c.args);
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_EQ(reply->ok(), c.ok) << reply->value().dump();
    EXPECT_EQ(reply->value(), c.value);
  }
}

// Prefixes each command in place, so `keys("window", {"close"})` gives {"plugin:window|close"}.
std::vector<std::string> keys(std::string_view plugin, std::vector<std::string> commands) {
  for (auto& c : commands) c = "plugin:" + std::string(plugin) + "|" + c;
  return commands;
}

// The cases run in order and share state. Each toggle flips "main". A "label" argument acts on
// that window instead of the caller's. The fixture policy must list every command called, because
// none is granted otherwise.
TEST(WindowPlugin, ControlsActOnTheCallersWindowOrTheNamedOne) {
  std::vector<std::string> commands =
      keys("window", {"minimize", "maximize", "unmaximize", "toggle_maximize", "is_maximized",
                      "start_dragging", "close", "internal_toggle_maximize", "title", "inner_size",
                      "is_maximizable", "is_minimizable", "is_decorated", "get_all_windows",
                      "activity_name", "scale_factor", "current_monitor", "monitor_from_point"});
  auto second = fixtures::window("second");
  second.maximizable = false;
  second.width = 640;
  second.height = 480;
  // "second" sets its own size and is not maximizable. "main" sets no size.
  auto app = fixtures::start(Builder(), fixtures::context({.local_commands = commands},
                                                          {fixtures::window("main"), second}));
  run_cases(app,
            {
                {"plugin:window|is_maximized", "{}", true, false},
                {"plugin:window|toggle_maximize", "{}", true, nullptr},
                {"plugin:window|is_maximized", "{}", true, true},
                {"plugin:window|toggle_maximize", "{}", true, nullptr},
                {"plugin:window|is_maximized", "{}", true, false},
                {"plugin:window|maximize", R"({"label":"second"})", true, nullptr},
                {"plugin:window|is_maximized", R"({"label":"second"})", true, true},
                {"plugin:window|is_maximized", "{}", true, false},
                {"plugin:window|title", R"({"label":"second"})", true, "Test second"},
                {"plugin:window|inner_size", R"({"label":"second"})", true,
                 Json{{"width", 640}, {"height", 480}}},
                {"plugin:window|is_maximizable", R"({"label":"second"})", true, false},
                {"plugin:window|is_minimizable", R"({"label":"second"})", true, true},
                {"plugin:window|is_decorated", "{}", true, true},
                {"plugin:window|scale_factor", "{}", true, 1.0},
                {"plugin:window|get_all_windows", "{}", true, Json{"main", "second"}},
                {"plugin:window|minimize", R"({"label":"nowhere"})", false, "window not found"},
                {"plugin:window|minimize", R"({"label":5})", false,
                 "invalid type for key label: expected a string"},
                {"plugin:window|activity_name", "{}", false,
                 "activity_name is not supported on this platform"},
                {"plugin:window|monitor_from_point", R"({"x":5000,"y":5})", true, nullptr},
                {"plugin:window|monitor_from_point", R"({"x":"a","y":5})", false,
                 "invalid type for key x: expected a number"},
            });
  // The backend's state agrees with the reply that came before it.
  EXPECT_TRUE(app.window("second").maximized);
  run_cases(app, {{"plugin:window|start_dragging", "{}", true, nullptr},
                  {"plugin:window|minimize", "{}", true, nullptr}});
  EXPECT_EQ(app.window("main").drag_requests, 1);
  EXPECT_TRUE(app.window("main").minimized);
  // A window that may not maximise ignores the drag region's double click.
  run_cases(app,
            {{"plugin:window|unmaximize", R"({"label":"second"})", true, nullptr},
             {"plugin:window|internal_toggle_maximize", R"({"label":"second"})", true, nullptr},
             {"plugin:window|is_maximized", R"({"label":"second"})", true, false},
             {"plugin:window|internal_toggle_maximize", "{}", true, nullptr},
             {"plugin:window|is_maximized", "{}", true, true}});
  // The reply comes first, and the window is still there afterwards. It disappears only when the
  // loop runs in `pump()`.
  run_cases(app, {{"plugin:window|close", R"({"label":"second"})", true, nullptr}});
  EXPECT_TRUE(app.window("second").exists);  // closed by the loop, after the reply
  app.pump();
  EXPECT_FALSE(app.window("second").exists);
}

// Uses the program's own context, so version, name and identifier are the program's configured
// values. Removing an id that was never registered fails with the id in the text.
TEST(AppPlugin, TheApplicationDescribesItself) {
  auto app = fixtures::start(Builder(), fixtures::quillet_context());
  run_cases(app,
            {
                {"plugin:app|version", "{}", true, "1.0.0"},
                {"plugin:app|name", "{}", true, "QuilletAI"},
                {"plugin:app|identifier", "{}", true, "com.oskavel.quillet"},
                {"plugin:app|trellis_version", "{}", true, std::string(trellis::kTrellisVersion)},
                {"plugin:app|bundle_type", "{}", true, nullptr},
                {"plugin:app|supports_multiple_windows", "{}", true, true},
                {"plugin:app|remove_listener", R"({"event":"back","id":99})", false,
                 "listener 99 not found"},
            });
  auto registered = app.call("main", fixtures::kLocalPage, "plugin:app|register_listener",
                             R"({"event":"back","handler":3})");
  ASSERT_TRUE(registered->ok());
  // The id for the removal is taken from the registration's reply, so the second removal refers to
  // a listener that really exists.
  const Json removal = {{"event", "back"}, {"id", registered->value()}};
  run_cases(app, {{"plugin:app|remove_listener", removal.dump().c_str(), true, nullptr}});
}

// Each unsupported command names itself in its error text. The tray plugin is not registered here
// at all, so its error names the plugin instead.
TEST(CorePlugins, CommandsThisPlatformDoesNotCarryOutSaySo) {
  auto app = fixtures::start(Builder(), fixtures::quillet_context());
  run_cases(app, {
                     {"plugin:menu|new", "{}", false, "new is not supported on this platform"},
                     {"plugin:image|from_path", R"({"path":"/etc/passwd"})", false,
                      "from_path is not supported on this platform"},
                     {"plugin:resources|close", R"({"rid":1})", false,
                      "close is not supported on this platform"},
                     {"plugin:webview|internal_toggle_devtools", "{}", false,
                      "internal_toggle_devtools is not supported on this platform"},
                     {"plugin:tray|new", "{}", false, "plugin tray not found"},
                 });
}

// `add_webview` adds a second webview, "side", to the window "main". The list gives each webview
// with its window, in the order they were added. "main" sets no size and reports 800 × 600.
TEST(WebviewPlugin, ListsTheWebviewsWithTheirWindows) {
  auto app = fixtures::start(
      Builder(), fixtures::context({.local_commands = {"plugin:webview|get_all_webviews",
                                                       "plugin:webview|webview_size"}}));
  ASSERT_TRUE(app.add_webview("main", "side").ok());
  run_cases(app,
            {
                {"plugin:webview|get_all_webviews", "{}", true,
                 Json{{{"windowLabel", "main"}, {"label", "main"}},
                      {{"windowLabel", "main"}, {"label", "side"}}}},
                {"plugin:webview|webview_size", "{}", true, Json{{"width", 800}, {"height", 600}}},
                {"plugin:webview|webview_size", R"({"label":"none"})", false, "webview not found"},
            });
}

// Outcomes the cases pin down: `normalize` keeps leading ".." on relative paths, stops at "/" and
// turns an empty path into ".". `join` skips empty parts and does not restart at "/b", while
// `resolve` does restart at an absolute part. `extname` returns the last extension without its
// dot, and a dot file has none.
TEST(PathPlugin, PathArithmetic) {
  auto app = fixtures::start(Builder(), fixtures::quillet_context());
  run_cases(app, {
                     {"plugin:path|normalize", R"({"path":"/a//b/./c/../d/"})", true, "/a/b/d"},
                     {"plugin:path|normalize", R"({"path":"../x/../../y"})", true, "../../y"},
                     {"plugin:path|normalize", R"({"path":"/../.."})", true, "/"},
                     {"plugin:path|normalize", R"({"path":""})", true, "."},
                     {"plugin:path|join", R"({"paths":["a","","/b","c/../d"]})", true, "a/b/d"},
                     {"plugin:path|resolve", R"({"paths":["x","/abs","y"]})", true, "/abs/y"},
                     {"plugin:path|dirname", R"({"path":"/a/b/c.txt"})", true, "/a/b"},
                     {"plugin:path|dirname", R"({"path":"/a"})", true, "/"},
                     {"plugin:path|dirname", R"({"path":"file"})", true, "."},
                     {"plugin:path|basename", R"({"path":"/a/b/c.txt/"})", true, "c.txt"},
                     {"plugin:path|basename", R"({"path":"/a/b/c.txt","ext":".txt"})", true, "c"},
                     {"plugin:path|extname", R"({"path":"/a/b/c.tar.gz"})", true, "gz"},
                     {"plugin:path|extname", R"({"path":"/a/.profile"})", false,
                      "path /a/.profile has no extension"},
                     {"plugin:path|is_absolute", R"({"path":"/x"})", true, true},
                     {"plugin:path|is_absolute", R"({"path":"x"})", true, false},
                     {"plugin:path|join", R"({"paths":"a"})", false,
                      "invalid type for key paths: expected a list"},
                     {"plugin:path|dirname", "{}", false, "missing required key path"},
                 });
}

// The working folder gets a non-ASCII name, so a relative path must resolve to that name's UTF-8
// text. The Resource folder is the executable's folder. The working folder is restored and deleted
// at the end.
TEST(PathPlugin, TheCurrentAndTheExecutablesFolderComeBackAsTheirNamesInUTF8) {
  const auto previous = std::filesystem::current_path();
  const auto folder =
      std::filesystem::temp_directory_path() /
      *trellis::native_path::from_utf8("工作目录 " + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  auto app = fixtures::start(Builder(), fixtures::quillet_context());
  const std::string executable =
      trellis::native_path::to_utf8(trellis::process::executable_path()->parent_path());
  run_cases(app,
            {
                {"plugin:path|resolve", R"({"paths":["x"]})", true,
                 trellis::native_path::to_utf8(folder) + "/x"},
                {"plugin:path|resolve_directory", R"({"directory":"Resource"})", true, executable},
            });
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

// An absolute XDG_CONFIG_HOME is used as given. An unset XDG_DATA_HOME falls back to
// HOME/.local/share. A relative XDG_CACHE_HOME is ignored. App* folders add the identifier, and
// AppLog is AppData plus "logs". A "path" must be relative and must stay inside its base folder.
TEST(PathPlugin, BaseDirectoriesFollowXDGAndStayInside) {
  probe::set_env("HOME", "/home/tester");
  probe::set_env("XDG_CONFIG_HOME", "/cfg");
  probe::unset_env("XDG_DATA_HOME");
  probe::set_env("XDG_CACHE_HOME", "relative/is/ignored");
  auto app = fixtures::start(Builder(), fixtures::quillet_context());
  run_cases(
      app,
      {
          {"plugin:path|resolve_directory", R"({"directory":"Home"})", true, "/home/tester"},
          {"plugin:path|resolve_directory", R"({"directory":"AppConfig"})", true,
           "/cfg/com.oskavel.quillet"},
          {"plugin:path|resolve_directory", R"({"directory":"AppData","path":"db/x.sqlite"})", true,
           "/home/tester/.local/share/com.oskavel.quillet/db/x.sqlite"},
          {"plugin:path|resolve_directory", R"({"directory":"Cache"})", true,
           "/home/tester/.cache"},
          {"plugin:path|resolve_directory", R"({"directory":"AppLog"})", true,
           "/home/tester/.local/share/com.oskavel.quillet/logs"},
          {"plugin:path|resolve_directory", R"({"directory":"Home","path":"../../etc/passwd"})",
           false, "path must not leave the base directory"},
          {"plugin:path|resolve_directory", R"({"directory":"Home","path":"/etc"})", false,
           "path must be relative to the base directory"},
          {"plugin:path|resolve_directory", R"({"directory":"Nowhere"})", false,
           "unknown base directory Nowhere"},
      });
  // The two XDG variables set here are unset again at the end.
  probe::unset_env("XDG_CONFIG_HOME");
  probe::unset_env("XDG_CACHE_HOME");
}

// --- what a web view is set up with ---

std::string metadata_script(const std::string& label) {
  // The label fills the current webview, its window and the current window. The text matches only
  // for a window whose single webview shares its label.
  return "(window.__TRELLIS_INTERNALS__ = window.__TRELLIS_INTERNALS__ || {}).metadata = "
         "{\"currentWebview\":{\"label\":\"" +
         label + "\",\"windowLabel\":\"" + label + "\"},\"currentWindow\":{\"label\":\"" + label +
         "\"}};";
}

// The expected order is metadata, core API, opener API, link click, then drag region. The opener
// plugin with links on adds the two middle opener scripts.
TEST(WebviewSetup, ScriptsComeInOrderMetadataGlobalAPIThenPluginScripts) {
  Builder builder;
  builder.plugin(trellis::opener::init({.open_js_links_on_click = true}));
  auto app = fixtures::start(std::move(builder), fixtures::quillet_context());
  const auto probe = app.window("main");
  const std::vector<std::string> expected = {
      metadata_script("main"),
      std::string(trellis::scripts::core_api_script()),
      std::string(trellis::scripts::opener_api_script()),
      std::string(trellis::scripts::link_click_script()),
      std::string(trellis::scripts::drag_region_script()),
  };
  EXPECT_EQ(probe.init_scripts, expected);
}

// No plugin is registered, so no opener script is expected either. Switching the global API off
// removes the core API text, which leaves metadata and the drag region.
TEST(WebviewSetup, WithoutTheGlobalAPISwitchNoAPITextIsInjected) {
  auto context = fixtures::quillet_context();
  context.configuration.app.with_global_trellis = false;
  auto app = fixtures::start(Builder(), std::move(context));
  const std::vector<std::string> expected = {metadata_script("main"),
                                             std::string(trellis::scripts::drag_region_script())};
  EXPECT_EQ(app.window("main").init_scripts, expected);
}

TEST(WebviewSetup, TheWindowLoadsItsPageFromTheAppOriginAndServesTheAssets) {
  auto assets = std::make_unique<fixtures::MemoryAssets>(
      std::map<std::string, std::string>{{"/index.html", "<p>hi</p>"}});
  // The window loads `kLocalPage`, and `serve` returns the asset stored under "/index.html" with
  // status 200.
  auto app = fixtures::start(Builder(),
                             fixtures::context({}, {fixtures::window("main")}, std::move(assets)));
  const auto probe = app.window("main");
  EXPECT_EQ(probe.url, "trellis://localhost/index.html");
  EXPECT_TRUE(probe.visible);
  EXPECT_EQ(probe.title, "Test main");
  const auto page = app.serve("main", "trellis://localhost/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(std::string(page.body.begin(), page.body.end()), "<p>hi</p>");
}

// A relative `data_directory` is placed under the identifier's folder, and an absolute one is used
// as given. A private window keeps the default data folder but is ephemeral. Every window shares
// one cache folder, which is empty text on Windows.
TEST(WebviewSetup, BrowsingDataLivesInFoldersNamedAfterTheIdentifier) {
  probe::set_env("HOME", "/home/tester");
  probe::set_env("XDG_DATA_HOME", "/xdg/data");
  probe::unset_env("XDG_CACHE_HOME");
#ifdef _WIN32
  // Windows keeps it under the user's local application data, the cache inside the data folder.
  const std::string home = trellis::detail::data_homes().data + "\\com.example.fixture";
  const std::string own_folder = home + "\\profiles\\own";
  const std::string absolute_folder = "C:\\srv\\profile";
  const std::string cache;
#else
  const std::string home = "/xdg/data/com.example.fixture";
  const std::string own_folder = home + "/profiles/own";
  const std::string absolute_folder = "/srv/profile";
  const std::string cache = "/home/tester/.cache/com.example.fixture";
#endif
  ASSERT_FALSE(home.empty());
  auto own = fixtures::window("own");
  own.data_directory = "profiles/own";
  auto absolute = fixtures::window("absolute");
  absolute.data_directory = absolute_folder;
  auto private_window = fixtures::window("private");
  private_window.incognito = true;
  auto app = fixtures::start(
      Builder(), fixtures::context({}, {fixtures::window("main"), own, absolute, private_window}));
  struct Place {
    const char* label;
    // A reference into the strings declared above. They outlive the loop that reads it.
    const std::string& data;
    bool ephemeral;
  };
  const Place cases[] = {
      {"main", home, false},
      {"own", own_folder, false},
      {"absolute", absolute_folder, false},
      {"private", home, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto probe = app.window(c.label);
    EXPECT_EQ(probe.data_directory, c.data);
    EXPECT_EQ(probe.cache_directory, cache);
    EXPECT_EQ(probe.ephemeral, c.ephemeral);
  }
  probe::unset_env("XDG_DATA_HOME");
}

// The program's context carries a default icon, and the main window is created with it.
TEST(WebviewSetup, TheDefaultWindowIconGoesToEveryWindow) {
  auto with_icon = fixtures::quillet_context();
  ASSERT_TRUE(with_icon.default_window_icon.has_value());
  auto app = fixtures::start(Builder(), std::move(with_icon));
  EXPECT_TRUE(app.window("main").has_icon);
}

}  // namespace
