// The permission catalogue: the program's own manifest and the stock manifests of Trellis's core
// plugins and of the opener. Plugin permissions come from the command lists by the allow/deny rule.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "definition/plugin_commands.hpp"
#include "definition/tables.hpp"

namespace quillet::definition {
namespace {

using Names = std::span<const std::string_view>;

// Commands of each plugin, in byte order.
constexpr std::string_view kAppCommands[] = {"app_hide",
                                             "app_show",
                                             "bundle_type",
                                             "default_window_icon",
                                             "fetch_data_store_identifiers",
                                             "identifier",
                                             "name",
                                             "register_listener",
                                             "remove_data_store",
                                             "remove_listener",
                                             "set_app_theme",
                                             "set_dock_visibility",
                                             "supports_multiple_windows",
                                             "trellis_version",
                                             "version"};
// Each list's order becomes the order of its allow- and then deny- entries in the plugin's
// manifest, since insert_rule_permissions walks the list twice in sequence.
constexpr std::string_view kWebviewCommands[] = {"clear_all_browsing_data",
                                                 "create_webview",
                                                 "create_webview_window",
                                                 "get_all_webviews",
                                                 "internal_toggle_devtools",
                                                 "print",
                                                 "reparent",
                                                 "set_webview_auto_resize",
                                                 "set_webview_background_color",
                                                 "set_webview_focus",
                                                 "set_webview_position",
                                                 "set_webview_size",
                                                 "set_webview_zoom",
                                                 "webview_close",
                                                 "webview_hide",
                                                 "webview_position",
                                                 "webview_show",
                                                 "webview_size"};
// Every command here gets both an allow- and a deny- permission, but the default set below names
// only some of them, so commands such as set_size or create appear in no default group.
constexpr std::string_view kWindowCommands[] = {"activity_name",
                                                "available_monitors",
                                                "center",
                                                "close",
                                                "create",
                                                "current_monitor",
                                                "cursor_position",
                                                "destroy",
                                                "get_all_windows",
                                                "hide",
                                                "inner_position",
                                                "inner_size",
                                                "internal_toggle_maximize",
                                                "is_always_on_top",
                                                "is_closable",
                                                "is_decorated",
                                                "is_enabled",
                                                "is_focused",
                                                "is_fullscreen",
                                                "is_maximizable",
                                                "is_maximized",
                                                "is_minimizable",
                                                "is_minimized",
                                                "is_resizable",
                                                "is_visible",
                                                "maximize",
                                                "minimize",
                                                "monitor_from_point",
                                                "outer_position",
                                                "outer_size",
                                                "primary_monitor",
                                                "request_user_attention",
                                                "scale_factor",
                                                "scene_identifier",
                                                "set_always_on_bottom",
                                                "set_always_on_top",
                                                "set_background_color",
                                                "set_badge_count",
                                                "set_badge_label",
                                                "set_closable",
                                                "set_content_protected",
                                                "set_cursor_grab",
                                                "set_cursor_icon",
                                                "set_cursor_position",
                                                "set_cursor_visible",
                                                "set_decorations",
                                                "set_effects",
                                                "set_enabled",
                                                "set_focus",
                                                "set_focusable",
                                                "set_fullscreen",
                                                "set_icon",
                                                "set_ignore_cursor_events",
                                                "set_max_size",
                                                "set_maximizable",
                                                "set_min_size",
                                                "set_minimizable",
                                                "set_overlay_icon",
                                                "set_position",
                                                "set_progress_bar",
                                                "set_resizable",
                                                "set_shadow",
                                                "set_simple_fullscreen",
                                                "set_size",
                                                "set_size_constraints",
                                                "set_skip_taskbar",
                                                "set_theme",
                                                "set_title",
                                                "set_title_bar_style",
                                                "set_visible_on_all_workspaces",
                                                "show",
                                                "start_dragging",
                                                "start_resize_dragging",
                                                "theme",
                                                "title",
                                                "toggle_maximize",
                                                "unmaximize",
                                                "unminimize"};
// open_path gets allow-open-path and deny-open-path like the other two commands, but
// kOpenerDefault leaves it out.
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};

// Default sets, in their listed order (not sorted: the order is part of the value).
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};
// Each member is what identifier("allow-", command) makes from a command in kAppCommands, e.g.
// trellis_version gives allow-trellis-version; they are the same eight commands grants.cpp grants
// under plugin app.
constexpr std::string_view kAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-trellis-version", "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows"};
// kEventCommands, kImageCommands, kMenuCommands, kPathCommands, kResourcesCommands and
// kTrayCommands come from plugin_commands.hpp, shared with grants.cpp; only their default sets are
// written here.
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};
// Every default name is written out rather than derived, so renaming a command in kMenuCommands
// does not change this list.
constexpr std::string_view kMenuDefault[] = {"allow-new",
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
                                             "allow-set-icon"};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};
// A single member still makes a full group with identifier default and an empty description.
constexpr std::string_view kResourcesDefault[] = {"allow-close"};
constexpr std::string_view kTrayDefault[] = {"allow-new",
                                             "allow-get-by-id",
                                             "allow-remove-by-id",
                                             "allow-set-icon",
                                             "allow-set-menu",
                                             "allow-set-tooltip",
                                             "allow-set-title",
                                             "allow-set-visible",
                                             "allow-set-temp-dir-path",
                                             "allow-set-icon-as-template",
                                             "allow-set-icon-with-as-template",
                                             "allow-set-show-menu-on-left-click"};
// The same four commands that grants.cpp lists under plugin webview, each present in
// kWebviewCommands, so every member names a permission that plugin_manifest creates.
constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size",
                                                "allow-internal-toggle-devtools"};
// Exactly the window queries that grants.cpp grants as one group, plus is_maximized, which
// grants.cpp keeps in a group of its own; no set_ command is a member.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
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
    "allow-scene-identifier",   "allow-internal-toggle-maximize"};
// allow-default-urls is not derived from a command: plugin_manifest adds it for the opener only,
// carrying kDefaultUrlPatterns as its scope.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};

// The program's own commands under bare names, the same four as grants.cpp's kOwnControls in
// another order; this order is that of allowed_commands in allow-desktop-win-controls.
constexpr std::string_view kDesktopWinControls[] = {"desktop_win_minimize",
                                                    "desktop_win_toggle_maximize",
                                                    "desktop_win_close", "desktop_win_start_drag"};

// The opener's default URL patterns, also its global scope's row.
constexpr std::string_view kDefaultUrlPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// One plugin's manifest: its map key, the commands that each yield an allow- and a deny-
// permission, and the members of its default group.
struct PluginManifestRow {
  // Used as the manifest map key; the exact text "opener" also switches on the scope permission.
  std::string_view key;
  Names commands;
  // Copied, in order, into the members of the group named default.
  Names default_set;
};

// Manifest map order; `core` and `__app-acl__` are made apart, and `opener` adds one permission.
constexpr PluginManifestRow kPluginManifests[] = {
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"opener", kOpenerCommands, kOpenerDefault},
};

// Owned copies of the views, in the same order; an empty span gives an empty vector.
std::vector<std::string> texts(Names names) { return {names.begin(), names.end()}; }

// Every default group, the plugins' and core's alike, has identifier default and an empty
// description; only the members differ.
trellis::PermissionGroup default_set(Names members) {
  return trellis::PermissionGroup{.identifier = std::string("default"),
                                  .description = std::string(),
                                  .members = texts(members)};
}

// `prefix` followed by `command` with its underscores turned into hyphens, at its exact length.
std::string identifier(std::string_view prefix, std::string_view command) {
  // E.g. prefix deny- and command set_always_on_top: reserve 5 + 17 = 22, append gives
  // deny-set_always_on_top, replace turns it into deny-set-always-on-top.
  std::string out;
  // Replacing one character by one keeps the length, so this reservation is the final size.
  out.reserve(prefix.size() + command.size());
  out.append(prefix).append(command);
  // Replacement starts after the prefix, so only the command's underscores change; the prefix's
  // own characters stay as given.
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(prefix.size()), out.end(), '_', '-');
  return out;
}

// A one-element list sized for exactly that element, as each rule permission names a single
// command.
std::vector<std::string> one_command(std::string_view command) {
  std::vector<std::string> list;
  list.reserve(1);
  list.emplace_back(command);
  return list;
}

void insert_permission(trellis::OrderedMap<trellis::AccessPermission>& permissions,
                       trellis::AccessPermission permission) {
  // The key is copied out before the record is moved into the map in the same call, so it is read
  // from an intact record.
  std::string key = permission.identifier;
  permissions.insert(std::move(key), std::move(permission));
}

// The allow/deny rule: for each command, "allow-<cmd>" allowing it alone and "deny-<cmd>"
// denying it alone. The map key and the record's identifier are two texts of their own.
void insert_rule_permissions(trellis::OrderedMap<trellis::AccessPermission>& permissions,
                             Names commands) {
  // All allow- entries go in before any deny- entry, e.g. for the opener: allow-open-path,
  // allow-open-url, allow-reveal-item-in-dir, then the three deny- ones.
  for (std::string_view command : commands) {
    std::string id = identifier("allow-", command);
    // Copied because id is moved into the record in the same call; the map key and the identifier
    // end up as separate strings with equal text.
    std::string key = id;
    permissions.insert(std::move(key),
                       trellis::AccessPermission{.identifier = std::move(id),
                                                 .allowed_commands = one_command(command)});
  }
  // Second pass over the same list, so each command's deny- entry follows every allow- entry of
  // its plugin.
  for (std::string_view command : commands) {
    // Denial permissions set only identifier and denied_commands; the other fields of
    // AccessPermission keep their defaults.
    std::string id = identifier("deny-", command);
    std::string key = id;
    permissions.insert(std::move(key),
                       trellis::AccessPermission{.identifier = std::move(id),
                                                 .denied_commands = one_command(command)});
  }
}

// The program's own manifest: one permission allowing all four window-control commands together,
// and no per-command allow-/deny- pairs.
trellis::PermissionManifest app_acl_manifest() {
  trellis::OrderedMap<trellis::AccessPermission> permissions;
  insert_permission(permissions, {.identifier = std::string("allow-desktop-win-controls"),
                                  .allowed_commands = texts(kDesktopWinControls)});
  // default_set is explicitly empty here, unlike every plugin manifest, so this manifest adds no
  // default group.
  return trellis::PermissionManifest{.default_set = std::nullopt,
                                     .permissions = std::move(permissions)};
}

// Builds a plugin manifest: the default group, then for the opener alone the URL-scope permission,
// then the allow/deny pairs, in that insertion order.
trellis::PermissionManifest plugin_manifest(const PluginManifestRow& row) {
  trellis::PermissionGroup set = default_set(row.default_set);
  trellis::OrderedMap<trellis::AccessPermission> permissions;
  // Exact comparison: only the row keyed opener gets the extra permission.
  const bool opener = row.key == "opener";
  // Two permissions per command plus the scope one for the opener, e.g. 3 opener commands give 2 ×
  // 3 + 1 = 7.
  permissions.reserve(2 * row.commands.size() + (opener ? 1 : 0));
  if (opener) {
    // One JSON object per pattern, {"url": pattern}, in the order of kDefaultUrlPatterns, so the
    // scope holds four entries.
    std::vector<trellis::Json> scope;
    scope.reserve(std::size(kDefaultUrlPatterns));
    for (std::string_view pattern : kDefaultUrlPatterns) {
      scope.push_back(trellis::Json::object({{"url", std::string(pattern)}}));
    }
    // Inserted before the rule permissions, so allow-default-urls is the opener's first entry; it
    // sets only its identifier and allowed_scope.
    insert_permission(permissions, {.identifier = std::string("allow-default-urls"),
                                    .allowed_scope = std::move(scope)});
  }
  // Runs after the opener's scope permission, so the rule pairs follow it.
  insert_rule_permissions(permissions, row.commands);
  return trellis::PermissionManifest{.default_set = std::move(set),
                                     .permissions = std::move(permissions)};
}

}  // namespace

// The catalogue's order is fixed: __app-acl__, core, then the ten plugin rows as listed; the
// reservation covers exactly those 12 entries.
trellis::OrderedMap<trellis::PermissionManifest> manifests() {
  trellis::OrderedMap<trellis::PermissionManifest> map;
  map.reserve(2 + std::size(kPluginManifests));
  map.insert(std::string("__app-acl__"), app_acl_manifest());
  // core has only a default group whose members name the other core manifests' default groups as
  // <key>:default, e.g. core:path:default for the core:path row; no permissions are given.
  map.insert(std::string("core"),
             trellis::PermissionManifest{.default_set = default_set(kCoreDefault)});
  // Each plugin row becomes one manifest under its own key, in table order, after __app-acl__ and
  // core.
  for (const PluginManifestRow& row : kPluginManifests) {
    map.insert(std::string(row.key), plugin_manifest(row));
  }
  return map;
}

}  // namespace quillet::definition
