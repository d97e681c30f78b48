// The resolved command grants: per command key, which origins in which window may call it. Every
// list is a run of segments (local; development; local; service) repeated as its group says, and
// equal entries are kept, not merged.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "definition/plugin_commands.hpp"
#include "definition/tables.hpp"
#include "quillet/service_origin.hpp"

namespace quillet::definition {
namespace {

using Names = std::span<const std::string_view>;

// One plugin's commands within a group, as "plugin:<plugin>|<command>" keys; an empty plugin
// stands for the program's own commands under their bare names.
struct KeyRow {
  std::string_view plugin;
  Names commands;
};

struct Group {
  // How many segments of each kind, in the order: local, development, local, service.
  std::array<int, 4> segments;
  std::span<const KeyRow> keys;
};

constexpr std::string_view kOwnControls[] = {"desktop_win_close", "desktop_win_minimize",
                                             "desktop_win_start_drag",
                                             "desktop_win_toggle_maximize"};
constexpr std::string_view kWindowControls[] = {"close",          "maximize",        "minimize",
                                                "start_dragging", "toggle_maximize", "unmaximize"};
constexpr KeyRow kControlKeys[] = {{"", kOwnControls}, {"window", kWindowControls}};

constexpr std::string_view kApp[] = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "trellis_version",   "version"};
constexpr std::string_view kOpener[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools",
                                         "webview_position", "webview_size"};
constexpr KeyRow kGeneralKeys[] = {{"app", kApp},
                                   {"event", kEventCommands},
                                   {"image", kImageCommands},
                                   {"menu", kMenuCommands},
                                   {"opener", kOpener},
                                   {"path", kPathCommands},
                                   {"resources", kResourcesCommands},
                                   {"tray", kTrayCommands},
                                   {"webview", kWebview}};

constexpr std::string_view kWindowQueries[] = {"activity_name",
                                               "available_monitors",
                                               "current_monitor",
                                               "cursor_position",
                                               "get_all_windows",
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
                                               "is_minimizable",
                                               "is_minimized",
                                               "is_resizable",
                                               "is_visible",
                                               "monitor_from_point",
                                               "outer_position",
                                               "outer_size",
                                               "primary_monitor",
                                               "scale_factor",
                                               "scene_identifier",
                                               "theme",
                                               "title"};
constexpr KeyRow kQueryKeys[] = {{"window", kWindowQueries}};

constexpr std::string_view kMaximisedQuery[] = {"is_maximized"};
constexpr KeyRow kMaximisedKeys[] = {{"window", kMaximisedQuery}};

//                               L  Dev L  Svc
constexpr Group kGroups[] = {
    {.segments = {1, 1, 1, 0}, .keys = kControlKeys},    // window controls: 7 grants
    {.segments = {1, 1, 1, 1}, .keys = kGeneralKeys},    // general commands: 10
    {.segments = {1, 1, 1, 2}, .keys = kQueryKeys},      // window queries: 13
    {.segments = {1, 2, 2, 2}, .keys = kMaximisedKeys},  // maximised query: 19
};

// The development server on port 1420 of the loopback interface, by address and by name; the
// service's origin bare and with one path wildcard.
constexpr std::string_view kDevelopmentOrigins[] = {
    "http://127.0.0.1:1420", "http://127.0.0.1:1420/**", "http://localhost:1420",
    "http://localhost:1420/**"};

trellis::Glob main_label() { return trellis::Glob::compile("main").unwrap(); }

// Each grant is made in its place in the list and then given its origin and window pattern.
void add_local_grant(std::vector<trellis::ResolvedGrant>& list) {
  trellis::ResolvedGrant& grant = list.emplace_back();
  grant.window_patterns.push_back(main_label());
}

void add_remote_grant(std::vector<trellis::ResolvedGrant>& list, std::string_view origin_text) {
  trellis::ResolvedGrant& grant = list.emplace_back();
  grant.origin.emplace<trellis::OriginPattern>(trellis::OriginPattern::compile(origin_text).unwrap());
  grant.window_patterns.push_back(main_label());
}

std::vector<trellis::ResolvedGrant> grant_list(const Group& group, std::string_view service_root,
                                               std::string_view service_any) {
  const auto [local_before, development, local_after, service] = group.segments;
  std::vector<trellis::ResolvedGrant> list;
  list.reserve(
      static_cast<std::size_t>(local_before + 5 * development + local_after + 3 * service));
  for (int i = 0; i < local_before; ++i) add_local_grant(list);
  for (int i = 0; i < development; ++i) {
    add_local_grant(list);
    for (std::string_view origin : kDevelopmentOrigins) add_remote_grant(list, origin);
  }
  for (int i = 0; i < local_after; ++i) add_local_grant(list);
  for (int i = 0; i < service; ++i) {
    add_local_grant(list);
    add_remote_grant(list, service_root);
    add_remote_grant(list, service_any);
  }
  return list;
}

std::string command_key(std::string_view plugin, std::string_view command) {
  if (plugin.empty()) return std::string(command);
  std::string key;
  key.reserve(7 + plugin.size() + 1 + command.size());
  key.append("plugin:").append(plugin).append("|").append(command);
  return key;
}

}  // namespace

trellis::GrantTable grant_table() {
  // Built in the table's own (byte) order of keys, across the groups.
  std::size_t count = 0;
  for (const Group& group : kGroups) {
    for (const KeyRow& row : group.keys) count += row.commands.size();
  }
  std::vector<std::pair<std::string, const Group*>> keys;
  keys.reserve(count);
  for (const Group& group : kGroups) {
    for (const KeyRow& row : group.keys) {
      for (std::string_view command : row.commands) {
        keys.emplace_back(command_key(row.plugin, command), &group);
      }
    }
  }
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string service_any = std::string(kServiceOrigin) + "/*";
  trellis::GrantTable table;
  table.reserve(keys.size());
  for (auto& [key, group] : keys) {
    table.insert(std::move(key), grant_list(*group, kServiceOrigin, service_any));
  }
  return table;
}

}  // namespace quillet::definition
