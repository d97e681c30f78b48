// The permission catalogue: the twelve manifests, their permissions and default sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "definition/application.hpp"

namespace {

// Builds the same empty-argument context as the grants test, once per test binary, in a
// function-local static.
const trellis::ApplicationContext& context() {
  static const trellis::ApplicationContext built = quillet::build_application_context({});
  return built;
}

// Throws `std::runtime_error` naming the key when the manifest is absent, so a test fails with a
// message instead of dereferencing null.
const trellis::PermissionManifest& manifest(std::string_view key) {
  const trellis::PermissionManifest* found = context().access_policy.manifests().find(key);
  if (found == nullptr) throw std::runtime_error("no manifest " + std::string(key));
  return *found;
}

// The `auto` parameter makes this a function template. Keys are returned in the map's iteration
// order, which the tests treat as byte order.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Turns a command name into the form used in permission identifiers. For example,
// "set_as_windows_menu_for_nsapp" becomes "set-as-windows-menu-for-nsapp".
std::string hyphenated(std::string text) {
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

// "__app-acl__" sorts first because '_' (0x5F) is below 'c' (0x63). "core" precedes "core:app" as
// its prefix.
TEST(Manifests, TwelveInByteOrder) {
  EXPECT_EQ(keys_of(context().access_policy.manifests()),
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                      "core:menu", "core:path", "core:resources", "core:tray",
                                      "core:webview", "core:window", "opener"}));
}

// Leaving out window and opener, the counts sum to 1+0+30+8+10+44+16+2+24+36 = 171.
TEST(Manifests, PermissionCountsPerManifest) {
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"__app-acl__", 1}, {"core", 0},          {"core:app", 30},     {"core:event", 8},
      {"core:image", 10}, {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2},
      {"core:tray", 24},  {"core:webview", 36}, {"core:window", 156}, {"opener", 7}};
  std::size_t first_ten = 0;
  for (const auto& [key, count] : expected) {
    EXPECT_EQ(manifest(key).permissions.size(), count) << key;
    if (key != "core:window" && key != "opener") first_ten += manifest(key).permissions.size();
  }
  EXPECT_EQ(first_ten, 171u);
}

// The program manifest has no default set, so its four commands are not reached through the
// default-set path.
TEST(Manifests, ProgramManifestHasOnePermissionAndNoDefaultSet) {
  const trellis::PermissionManifest& own = manifest("__app-acl__");
  EXPECT_FALSE(own.default_set.has_value());
  ASSERT_EQ(keys_of(own.permissions), std::vector<std::string>{"allow-desktop-win-controls"});
  const trellis::AccessPermission& controls = *own.permissions.find("allow-desktop-win-controls");
  EXPECT_EQ(controls.identifier, "allow-desktop-win-controls");
  // Minimise, toggle maximise, close, start drag: not byte order.
  EXPECT_EQ(controls.allowed_commands,
            (std::vector<std::string>{"desktop_win_minimize", "desktop_win_toggle_maximize",
                                      "desktop_win_close", "desktop_win_start_drag"}));
  EXPECT_TRUE(controls.denied_commands.empty());
  EXPECT_FALSE(controls.description.has_value());
  EXPECT_FALSE(controls.allowed_scope.has_value());
}

// Members are compared as vectors, so a set that came back sorted instead of in listed order would
// fail. The core set's members are other manifests' sets, which is why the membership check below
// skips it.
TEST(Manifests, DefaultSetsKeepTheirListedOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-trellis-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                       "allow-inner-position",     "allow-outer-position",
                       "allow-inner-size",         "allow-outer-size",
                       "allow-is-fullscreen",      "allow-is-minimized",
                       "allow-is-maximized",       "allow-is-focused",
                       "allow-is-decorated",       "allow-is-resizable",
                       "allow-is-maximizable",     "allow-is-minimizable",
                       "allow-is-closable",        "allow-is-visible",
                       "allow-is-enabled",         "allow-title",
                       "allow-current-monitor",    "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors",
                       "allow-cursor-position",    "allow-theme",
                       "allow-is-always-on-top",   "allow-activity-name",
                       "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
  };
  for (const auto& [key, members] : expected) {
    const trellis::PermissionManifest& m = manifest(key);
    ASSERT_TRUE(m.default_set.has_value()) << key;
    EXPECT_EQ(m.default_set->identifier, "default") << key;
    EXPECT_EQ(m.default_set->description, "") << key;
    EXPECT_EQ(m.default_set->members, members) << key;
    // Every member names a permission of the same manifest (the core set names other sets).
    if (key == "core") continue;
    for (const std::string& member : members) {
      EXPECT_NE(m.permissions.find(member), nullptr) << key << " lacks " << member;
    }
  }
}

// Each map key must equal its permission's identifier. Apart from allow-default-urls, no
// permission may carry a description, a version, scopes or platforms.
TEST(Manifests, NoExtraSetsNoScopeSchemaAndNoDecorationsOnPermissions) {
  for (const auto& [key, m] : context().access_policy.manifests()) {
    EXPECT_TRUE(m.extra_sets.empty()) << key;
    EXPECT_FALSE(m.scope_schema.has_value()) << key;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description.has_value()) << id;
      EXPECT_EQ(p.version, 0u) << id;
      EXPECT_FALSE(p.denied_scope.has_value()) << id;
      EXPECT_FALSE(p.platforms.has_value()) << id;
      if (id != "allow-default-urls") {
        EXPECT_FALSE(p.allowed_scope.has_value()) << key << " " << id;
      }
    }
  }
}

// Every plugin permission but allow-default-urls names exactly one command, as the allow/deny rule
// derives it from its identifier, and every "allow-" permission precedes every "deny-" one.
TEST(Manifests, PluginPermissionsFollowTheAllowDenyRule) {
  // Each "allow-" permission names one allowed command whose hyphenated form, prefixed, rebuilds
  // the identifier. For example, "trellis_version" gives "allow-trellis-version". Each must also
  // have a "deny-" twin. Because 'a' sorts before 'd', byte order puts every allow before every
  // deny, and `seen_deny` checks that.
  for (const auto& [key, m] : context().access_policy.manifests()) {
    if (key == "__app-acl__" || key == "core") continue;
    bool seen_deny = false;
    std::size_t allows = 0;
    std::size_t denies = 0;
    for (const auto& [id, p] : m.permissions) {
      if (id == "allow-default-urls") continue;
      if (id.starts_with("allow-")) {
        EXPECT_FALSE(seen_deny) << key << ": " << id << " after a deny- permission";
        ASSERT_EQ(p.allowed_commands.size(), 1u) << id;
        EXPECT_TRUE(p.denied_commands.empty()) << id;
        EXPECT_EQ("allow-" + hyphenated(p.allowed_commands[0]), id);
        // `substr(6)` drops the six characters of "allow-". For example, "allow-close" looks up
        // "deny-close".
        EXPECT_NE(m.permissions.find("deny-" + id.substr(6)), nullptr) << id;
        ++allows;
      } else {
        ASSERT_TRUE(id.starts_with("deny-")) << id;
        seen_deny = true;
        ASSERT_EQ(p.denied_commands.size(), 1u) << id;
        EXPECT_TRUE(p.allowed_commands.empty()) << id;
        EXPECT_EQ("deny-" + hyphenated(p.denied_commands[0]), id);
        ++denies;
      }
    }
    // Every allow has exactly one deny twin, so the counts must match per manifest. For example,
    // core:app's 30 permissions split 15 and 15.
    EXPECT_EQ(allows, denies) << key;
  }
}

// Only the ends of each sorted list are checked. core:resources and opener are short enough to
// list in full below.
TEST(Manifests, FirstAndLastPermissionsInByteOrder) {
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"core:app", "allow-app-hide", "deny-version"},
      {"core:event", "allow-emit", "deny-unlisten"},
      {"core:image", "allow-from-bytes", "deny-size"},
      {"core:menu", "allow-append", "deny-text"},
      {"core:path", "allow-basename", "deny-resolve-directory"},
      {"core:tray", "allow-get-by-id", "deny-set-visible"},
      {"core:webview", "allow-clear-all-browsing-data", "deny-webview-size"},
      {"core:window", "allow-activity-name", "deny-unminimize"},
      {"opener", "allow-default-urls", "deny-reveal-item-in-dir"}};
  for (const auto& [key, first, last] : expected) {
    const auto ids = keys_of(manifest(key).permissions);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), first) << key;
    EXPECT_EQ(ids.back(), last) << key;
  }
  EXPECT_EQ(keys_of(manifest("core:resources").permissions),
            (std::vector<std::string>{"allow-close", "deny-close"}));
  EXPECT_EQ(keys_of(manifest("opener").permissions),
            (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                      "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                                      "deny-reveal-item-in-dir"}));
}

// "allow-supports-multiple-windows" < "allow-trellis-version" < "allow-version" in byte order,
// because 's' < 't' < 'v'.
TEST(Manifests, TheAppPluginCarriesThePlatformVersionCommand) {
  const trellis::PermissionManifest& app = manifest("core:app");
  const auto* allow = app.permissions.find("allow-trellis-version");
  const auto* deny = app.permissions.find("deny-trellis-version");
  ASSERT_NE(allow, nullptr);
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(allow->allowed_commands, std::vector<std::string>{"trellis_version"});
  EXPECT_EQ(deny->denied_commands, std::vector<std::string>{"trellis_version"});
  // Between supports_multiple_windows and version in byte order.
  const auto ids = keys_of(app.permissions);
  const auto at = std::find(ids.begin(), ids.end(), "allow-trellis-version");
  ASSERT_NE(at, ids.end());
  EXPECT_EQ(*(at - 1), "allow-supports-multiple-windows");
  EXPECT_EQ(*(at + 1), "allow-version");
}

// An identifier such as "allow-new" recurs across manifests and names the bare command "new" in
// each. The grant table tells them apart by the plugin in the "plugin:name|" key.
TEST(Manifests, SameIdentifierInSeveralManifestsNamesEachPluginsOwnCommand) {
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    const auto* p = manifest(key).permissions.find("allow-new");
    ASSERT_NE(p, nullptr) << key;
    EXPECT_EQ(p->allowed_commands, std::vector<std::string>{"new"});
  }
  for (const char* key : {"core:menu", "core:tray"}) {
    EXPECT_NE(manifest(key).permissions.find("allow-set-icon"), nullptr) << key;
  }
}

// The six window controls exist as permissions but sit in no default set. That is why the grants
// test adds them to the default-set commands separately. allow-open-path is likewise outside the
// opener set, which leaves open_path ungranted.
TEST(Manifests, WindowControlsAndOpenPathBelongToNoDefaultSet) {
  const auto& window_default = manifest("core:window").default_set->members;
  for (const char* id : {"allow-toggle-maximize", "allow-close", "allow-maximize", "allow-minimize",
                         "allow-start-dragging", "allow-unmaximize"}) {
    EXPECT_NE(manifest("core:window").permissions.find(id), nullptr) << id;
    EXPECT_EQ(std::find(window_default.begin(), window_default.end(), id), window_default.end())
        << id;
  }
  const auto& opener_default = manifest("opener").default_set->members;
  EXPECT_NE(manifest("opener").permissions.find("allow-open-path"), nullptr);
  EXPECT_EQ(std::find(opener_default.begin(), opener_default.end(), "allow-open-path"),
            opener_default.end());
}

// allow-default-urls grants no command and carries only an allowed scope of four URL patterns. The
// vector comparison also fixes their order.
TEST(Manifests, DefaultUrlsCarryScopeOnly) {
  const trellis::AccessPermission& urls =
      *manifest("opener").permissions.find("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  EXPECT_FALSE(urls.denied_scope.has_value());
  ASSERT_TRUE(urls.allowed_scope.has_value());
  const std::vector<trellis::Json> expected = {trellis::Json::parse(R"({"url":"mailto:*"})"),
                                               trellis::Json::parse(R"({"url":"tel:*"})"),
                                               trellis::Json::parse(R"({"url":"http://*"})"),
                                               trellis::Json::parse(R"({"url":"https://*"})")};
  EXPECT_EQ(*urls.allowed_scope, expected);
}

}  // namespace
