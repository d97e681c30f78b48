// The grant table: 104 keys in byte order, four groups of equal lists, equal entries kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "definition/application.hpp"
#include "quillet/service_origin.hpp"

namespace {

// The context is built once, with an empty argument list, in a function-local static, so every
// test in this file reads the same object and construction runs on the first call only.
const trellis::ApplicationContext& context() {
  static const trellis::ApplicationContext built = quillet::build_application_context({});
  return built;
}

// Tests here treat iteration over this table as byte order of the command keys, so `begin()` and
// `prev(end())` give the smallest and largest key.
const trellis::GrantTable& table() { return context().access_policy.allowed_commands(); }

// Reduces a grant to a short label. A grant whose origin is not an `OriginPattern` becomes "L". A
// remote pattern is looked up by its exact text among four dev-server patterns and two service
// patterns. Unknown text comes back as "?" plus the text, so a failing comparison prints the
// unexpected pattern itself.
std::string origin_label(const trellis::ResolvedGrant& grant) {
  const auto* remote = std::get_if<trellis::OriginPattern>(&grant.origin);
  if (remote == nullptr) return "L";
  const std::string service(quillet::kServiceOrigin);
  const std::map<std::string, std::string> labels = {{"http://127.0.0.1:1420", "D1"},
                                                     {"http://127.0.0.1:1420/**", "D2"},
                                                     {"http://localhost:1420", "D3"},
                                                     {"http://localhost:1420/**", "D4"},
                                                     {service, "S1"},
                                                     {service + "/*", "S2"}};
  const std::string text(remote->pattern_text());
  auto it = labels.find(text);
  return it == labels.end() ? "?" + text : it->second;
}

// Keeps the labels in the list's own order, so the shapes below check order as well as counts. A
// key absent from the table yields the single entry "<missing>". The comparison then fails with a
// readable diff instead of dereferencing null.
std::vector<std::string> shape(std::string_view key) {
  const auto* list = table().find(key);
  if (list == nullptr) return {"<missing>"};
  std::vector<std::string> out;
  for (const auto& grant : *list) out.push_back(origin_label(grant));
  return out;
}

using Shape = std::vector<std::string>;
// Ten keys use this seven-grant list: three local, the four dev-server origins, and no service
// origin.
const Shape kControlShape = {"L", "L", "D1", "D2", "D3", "D4", "L"};
// The general shape has ten grants, four of them local, and is the only list with that length. The
// per-plugin test below depends on that to pick out general commands by size alone.
const Shape kGeneralShape = {"L", "L", "D1", "D2", "D3", "D4", "L", "L", "S1", "S2"};
// Thirteen grants, five of them local and two of each service pattern.
const Shape kQueryShape = {"L", "L", "D1", "D2", "D3", "D4", "L", "L", "S1", "S2", "L", "S1", "S2"};
// Nineteen grants used by `plugin:window|is_maximized` alone. The dev-server quartet appears
// twice, and so does each service pattern.
const Shape kMaximisedShape = {"L",  "L", "D1", "D2", "D3", "D4", "L", "D1", "D2", "D3",
                               "D4", "L", "L",  "L",  "S1", "S2", "L", "S1", "S2"};

// The program's four commands plus the window plugin's six controls, ten keys in all.
const std::vector<std::string> kControls = {
    "desktop_win_close",           "desktop_win_minimize",         "desktop_win_start_drag",
    "desktop_win_toggle_maximize", "plugin:window|close",          "plugin:window|maximize",
    "plugin:window|minimize",      "plugin:window|start_dragging", "plugin:window|toggle_maximize",
    "plugin:window|unmaximize"};

// Twenty-seven window query commands, each expected to carry `kQueryShape`.
const std::vector<std::string> kQueries = {"plugin:window|activity_name",
                                           "plugin:window|available_monitors",
                                           "plugin:window|current_monitor",
                                           "plugin:window|cursor_position",
                                           "plugin:window|get_all_windows",
                                           "plugin:window|inner_position",
                                           "plugin:window|inner_size",
                                           "plugin:window|internal_toggle_maximize",
                                           "plugin:window|is_always_on_top",
                                           "plugin:window|is_closable",
                                           "plugin:window|is_decorated",
                                           "plugin:window|is_enabled",
                                           "plugin:window|is_focused",
                                           "plugin:window|is_fullscreen",
                                           "plugin:window|is_maximizable",
                                           "plugin:window|is_minimizable",
                                           "plugin:window|is_minimized",
                                           "plugin:window|is_resizable",
                                           "plugin:window|is_visible",
                                           "plugin:window|monitor_from_point",
                                           "plugin:window|outer_position",
                                           "plugin:window|outer_size",
                                           "plugin:window|primary_monitor",
                                           "plugin:window|scale_factor",
                                           "plugin:window|scene_identifier",
                                           "plugin:window|theme",
                                           "plugin:window|title"};

// Every "desktop_" key sorts before every "plugin:" key because 'd' is below 'p'. That is why the
// program's four commands open the table.
TEST(Grants, HundredAndFourKeysFromDesktopWinCloseToUnmaximize) {
  ASSERT_EQ(table().size(), 104u);
  EXPECT_EQ(table().begin()->first, "desktop_win_close");
  EXPECT_EQ(std::prev(table().end())->first, "plugin:window|unmaximize");
  // The program's four commands first, in byte order.
  std::vector<std::string> first_four;
  // The loop has no end check. It depends on the `ASSERT_EQ` above having stopped the test unless
  // the table holds 104 entries.
  for (auto it = table().begin(); first_four.size() < 4; ++it) first_four.push_back(it->first);
  EXPECT_EQ(first_four,
            (std::vector<std::string>{"desktop_win_close", "desktop_win_minimize",
                                      "desktop_win_start_drag", "desktop_win_toggle_maximize"}));
}

// The groups partition the table: 10 controls + 27 queries + 1 maximised + 66 general = 104 keys.
TEST(Grants, ListsHaveTheirGroupsShape) {
  for (const std::string& key : kControls) EXPECT_EQ(shape(key), kControlShape) << key;
  for (const std::string& key : kQueries) EXPECT_EQ(shape(key), kQueryShape) << key;
  EXPECT_EQ(shape("plugin:window|is_maximized"), kMaximisedShape);
  // Everything else is a general command.
  std::size_t general = 0;
  for (const auto& [key, list] : table()) {
    const bool control = std::find(kControls.begin(), kControls.end(), key) != kControls.end();
    const bool query = std::find(kQueries.begin(), kQueries.end(), key) != kQueries.end();
    if (control || query || key == "plugin:window|is_maximized") continue;
    EXPECT_EQ(shape(key), kGeneralShape) << key;
    ++general;
  }
  EXPECT_EQ(general, 66u);
}

// A list of size 10 is a general command, since the other shapes have 7, 13 and 19 grants. The
// expected counts sum to 8+4+5+22+2+8+1+12+4 = 66, matching the general count above.
TEST(Grants, GeneralCommandsPerPlugin) {
  std::map<std::string, std::size_t> per_plugin;
  for (const auto& [key, list] : table()) {
    if (list.size() != 10) continue;
    // Offset 7 skips "plugin:" and the length stops at the '|'. For example, "plugin:menu|new" has
    // '|' at 11, giving `substr(7, 4)` = "menu".
    const std::string plugin = key.substr(7, key.find('|') - 7);
    ++per_plugin[plugin];
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, std::size_t>{{"app", 8},
                                                            {"event", 4},
                                                            {"image", 5},
                                                            {"menu", 22},
                                                            {"opener", 2},
                                                            {"path", 8},
                                                            {"resources", 1},
                                                            {"tray", 12},
                                                            {"webview", 4}}));
  // Spot checks over several plugins, including the platform version command and the window-menu
  // command, all expected to carry the general shape.
  for (const char* key : {"plugin:app|trellis_version", "plugin:app|version",
                          "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                          "plugin:resources|close", "plugin:webview|internal_toggle_devtools",
                          "plugin:event|listen", "plugin:menu|set_as_windows_menu_for_nsapp"}) {
    EXPECT_EQ(shape(key), kGeneralShape) << key;
  }
}

// Expected totals follow from the shapes. Grants are 10×7 + 27×13 + 19 + 66×10 = 1100. Local
// grants are 10×3 + 27×5 + 7 + 66×4 = 436. D1 is 10 + 27 + 2 + 66 = 105. S1 is 27×2 + 2 + 66 =
// 122.
TEST(Grants, TotalsByOrigin) {
  std::map<std::string, std::size_t> per_origin;
  std::size_t total = 0;
  for (const auto& [key, list] : table()) {
    for (const auto& grant : list) {
      ++per_origin[origin_label(grant)];
      ++total;
    }
  }
  EXPECT_EQ(total, 1100u);
  EXPECT_EQ(per_origin, (std::map<std::string, std::size_t>{{"L", 436},
                                                            {"D1", 105},
                                                            {"D2", 105},
                                                            {"D3", 105},
                                                            {"D4", 105},
                                                            {"S1", 122},
                                                            {"S2", 122}}));
}

// Beyond the shapes, each list must start with a local grant. Each grant must name exactly one
// window pattern, "main", with no webview patterns and no scope reference.
TEST(Grants, EveryGrantIsForWindowMainAloneWithoutScope) {
  for (const auto& [key, list] : table()) {
    ASSERT_FALSE(list.empty()) << key;
    EXPECT_TRUE(std::holds_alternative<trellis::LocalOrigin>(list.front().origin)) << key;
    for (const auto& grant : list) {
      ASSERT_EQ(grant.window_patterns.size(), 1u) << key;
      EXPECT_EQ(grant.window_patterns[0].pattern(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty()) << key;
      EXPECT_FALSE(grant.scope_ref.has_value()) << key;
    }
  }
}

// Collects the address behind each remote grant's `matcher()`. With 1100 − 436 = 664 remote
// grants, 664 distinct addresses mean no two grants point at the same compiled pattern, even where
// the pattern text is equal.
TEST(Grants, NoTwoGrantsShareACompiledOriginPattern) {
  std::set<const trellis::UrlPattern*> matchers;
  std::size_t remote = 0;
  for (const auto& [key, list] : table()) {
    for (const auto& grant : list) {
      if (const auto* pattern = std::get_if<trellis::OriginPattern>(&grant.origin)) {
        matchers.insert(pattern->matcher().get());
        ++remote;
      }
    }
  }
  EXPECT_EQ(remote, 664u);
  EXPECT_EQ(matchers.size(), 664u);
}

// The policy has no deny entries and no per-command scopes, but it does carry a program manifest.
TEST(Grants, EmptyDeniedAndCommandScopeMaps) {
  EXPECT_TRUE(context().access_policy.denied_commands().empty());
  EXPECT_TRUE(context().access_policy.command_scopes().empty());
  EXPECT_TRUE(context().access_policy.has_app_manifest());
}

// The table and the catalogue agree: the platform commands the table names, per plugin, are the
// commands of the default sets (the window plugin's six controls aside), and the rest are in no
// grant.
TEST(Grants, AgreeWithTheDefaultSets) {
  // Skips the program manifest and the core set, whose members are other sets rather than
  // permissions. A "core:" prefix is stripped, so "core:menu" yields plugin "menu" and "opener"
  // stays as is.
  const auto& manifests = context().access_policy.manifests();
  std::set<std::string> from_default_sets;
  std::set<std::string> named_anywhere;
  for (const auto& [manifest_key, m] : manifests) {
    if (manifest_key == "__app-acl__" || manifest_key == "core") continue;
    const std::string plugin =
        manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
    for (const std::string& member : m.default_set->members) {
      // Looks each default-set member up in the same manifest and dereferences the result. The
      // manifests test checks that every such member is present.
      for (const std::string& command : m.permissions.find(member)->allowed_commands) {
        from_default_sets.insert("plugin:" + plugin + "|" + command);
      }
    }
    // Commands named by any permission, allowed or denied, whether or not a default set includes
    // them.
    for (const auto& [id, p] : m.permissions) {
      for (const std::string& c : p.allowed_commands)
        named_anywhere.insert("plugin:" + plugin + "|" + c);
      for (const std::string& c : p.denied_commands)
        named_anywhere.insert("plugin:" + plugin + "|" + c);
    }
  }
  std::set<std::string> in_table;
  for (const auto& [key, list] : table()) {
    if (key.starts_with("plugin:")) in_table.insert(key);
  }
  const std::set<std::string> controls = {
      "plugin:window|close",          "plugin:window|maximize",        "plugin:window|minimize",
      "plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:window|unmaximize"};
  std::set<std::string> expected = from_default_sets;
  expected.insert(controls.begin(), controls.end());
  EXPECT_EQ(in_table, expected);
  // 94 commands come from the default sets. The core plugins other than window give
  // 8+4+5+22+8+1+12+4 = 64. The opener gives 2, since allow-default-urls names no command. The
  // window set gives 28. Adding the six controls gives the table's 104 − 4 = 100 plugin keys.
  EXPECT_EQ(from_default_sets.size(), 64u + 2u + 28u);

  std::vector<std::string> ungranted;
  // `std::set_difference` needs sorted input, which both `std::set` ranges are.
  std::set_difference(named_anywhere.begin(), named_anywhere.end(), in_table.begin(),
                      in_table.end(), std::back_inserter(ungranted));
  // Of 166 named commands, 100 are in the table, which leaves the 66 ungranted ones split 7 + 1 +
  // 14 + 44 by plugin below.
  EXPECT_EQ(named_anywhere.size(), 170u - 4u);  // the program's own four are not plugin commands
  EXPECT_EQ(ungranted.size(), 66u);
  std::map<std::string, std::size_t> ungranted_per_plugin;
  // Uses the same "plugin:" offset and '|' split as the per-plugin count above.
  for (const std::string& key : ungranted) ++ungranted_per_plugin[key.substr(7, key.find('|') - 7)];
  EXPECT_EQ(ungranted_per_plugin, (std::map<std::string, std::size_t>{
                                      {"app", 7}, {"opener", 1}, {"webview", 14}, {"window", 44}}));
  EXPECT_NE(std::find(ungranted.begin(), ungranted.end(), "plugin:opener|open_path"),
            ungranted.end());
  EXPECT_NE(std::find(ungranted.begin(), ungranted.end(), "plugin:app|default_window_icon"),
            ungranted.end());
}

}  // namespace
