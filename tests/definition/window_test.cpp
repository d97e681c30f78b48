// Window `main`: the 61 members in declared order, seven of them different from the default window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_json.hpp"
#include "definition/application.hpp"

namespace {

using quillet::inspect::OrderedJson;

const trellis::ApplicationContext& context() {
  static const trellis::ApplicationContext built = quillet::build_application_context({});
  return built;
}

// The first window in the configuration; at(0) throws std::out_of_range if there are no windows.
const trellis::WindowDefinition& main_window() { return context().configuration.app.windows.at(0); }

// Every member of window `main`, by its settings key, in declared order.
const std::vector<std::pair<std::string, OrderedJson>>& expected_members() {
  // The table is built once. Keys follow the order in which to_json emits them, and null marks an
  // optional member that is not set.
  static const std::vector<std::pair<std::string, OrderedJson>> members = {
      {"label", "main"},
      {"create", true},
      {"url", {{"app", "index.html"}}},
      {"userAgent", nullptr},
      {"dragDropEnabled", true},
      {"center", true},
      {"x", nullptr},
      {"y", nullptr},
      {"width", 1280.0},
      {"height", 820.0},
      {"minWidth", 960.0},
      {"minHeight", 640.0},
      {"maxWidth", nullptr},
      {"maxHeight", nullptr},
      {"preventOverflow", nullptr},
      {"resizable", true},
      {"maximizable", true},
      {"minimizable", true},
      {"closable", true},
      {"title", "QuilletAI"},
      {"fullscreen", false},
      {"focus", true},
      {"focusable", true},
      {"transparent", false},
      {"maximized", false},
      {"visible", true},
      {"decorations", false},
      {"alwaysOnBottom", false},
      {"alwaysOnTop", false},
      {"visibleOnAllWorkspaces", false},
      {"contentProtected", false},
      {"skipTaskbar", false},
      {"windowClassname", nullptr},
      {"theme", nullptr},
      {"titleBarStyle", "visible"},
      {"trafficLightPosition", nullptr},
      {"hiddenTitle", false},
      {"acceptFirstMouse", false},
      {"tabbingIdentifier", nullptr},
      {"additionalBrowserArgs", nullptr},
      {"shadow", true},
      {"windowEffects", nullptr},
      {"incognito", false},
      {"parent", nullptr},
      {"proxyUrl", nullptr},
      {"zoomHotkeysEnabled", false},
      {"browserExtensionsEnabled", false},
      {"useHttpsScheme", false},
      {"devtools", nullptr},
      {"backgroundColor", nullptr},
      {"backgroundThrottling", nullptr},
      {"javascriptDisabled", false},
      {"allowLinkPreview", true},
      {"disableInputAccessoryView", false},
      {"dataDirectory", nullptr},
      {"dataStoreIdentifier", nullptr},
      {"scrollBarStyle", "default"},
      {"activityName", nullptr},
      {"createdByActivityName", nullptr},
      {"requestedBySceneIdentifier", nullptr},
      {"generalAutofillEnabled", true},
  };
  return members;
}

// The configuration must hold a single window, labelled "main", that is created at start.
TEST(WindowMain, IsTheOnlyWindow) {
  ASSERT_EQ(context().configuration.app.windows.size(), 1u);
  EXPECT_EQ(main_window().label, "main");
  EXPECT_TRUE(main_window().create);
}

// Both sizes are checked first, so index i stays inside the table while the emitted members are
// compared by position. Messages count from 1, so a wrong "label" is reported as member 1.
TEST(WindowMain, SixtyOneMembersInDeclaredOrderWithTheirValues) {
  const OrderedJson actual = quillet::inspect::to_json(main_window());
  ASSERT_EQ(expected_members().size(), 61u);
  ASSERT_EQ(actual.size(), 61u);
  std::size_t i = 0;
  for (const auto& [key, value] : actual.items()) {
    EXPECT_EQ(key, expected_members()[i].first) << "member " << i + 1;
    EXPECT_EQ(value, expected_members()[i].second) << "member " << i + 1 << " " << key;
    ++i;
  }
}

// Every member is compared with a default-constructed WindowDefinition. The differing keys are
// collected in emitted order, which is why the expected list follows declared order. Some defaults
// are then pinned, such as width 800 against 1280 here.
TEST(WindowMain, DiffersFromTheDefaultWindowInExactlySevenMembers) {
  const OrderedJson defaults = quillet::inspect::to_json(trellis::WindowDefinition{});
  const OrderedJson actual = quillet::inspect::to_json(main_window());
  std::vector<std::string> differing;
  for (const auto& [key, value] : actual.items()) {
    // Both objects come from to_json of the same type, so every key of the actual window is also
    // present in the defaults.
    if (defaults.at(key) != value) differing.push_back(key);
  }
  EXPECT_EQ(differing, (std::vector<std::string>{"center", "width", "height", "minWidth",
                                                 "minHeight", "title", "decorations"}));
  EXPECT_EQ(defaults.at("width"), 800.0);
  EXPECT_EQ(defaults.at("height"), 600.0);
  EXPECT_EQ(defaults.at("center"), false);
  EXPECT_EQ(defaults.at("decorations"), true);
  EXPECT_EQ(defaults.at("minWidth"), nullptr);
}

// The page is an application path, so external_url returns null and app_path gives "index.html".
TEST(WindowMain, PageIsTheApplicationPathNotAUrl) {
  ASSERT_TRUE(main_window().url.is_app());
  EXPECT_EQ(*main_window().url.app_path(), "index.html");
  EXPECT_EQ(main_window().url.external_url(), nullptr);
}

TEST(WindowMain, FramelessButResizableAndNoLimitOnGrowth) {
  const trellis::WindowDefinition& w = main_window();
  // min_width and min_height are dereferenced, so they must be set; here 1280 > 960 and 820 > 640.
  EXPECT_GT(w.width, *w.min_width);
  EXPECT_GT(w.height, *w.min_height);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable && w.minimizable && w.maximizable && w.closable && w.shadow);
  EXPECT_FALSE(w.skip_taskbar);
  // The window is centred, and neither x nor y is given.
  EXPECT_TRUE(w.center && !w.x && !w.y);
  EXPECT_TRUE(w.visible && w.focus && !w.maximized);
  EXPECT_FALSE(w.data_directory.has_value());
  EXPECT_FALSE(w.incognito);
}

}  // namespace
