// The application's configuration as Trellis reads it: identity, windows, security, build and
// packaging settings, plugin settings; and the package details. Plain records; every default member
// value is the value Trellis's settings reader gives a missing key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trellis/hash.hpp"
#include "trellis/json.hpp"
#include "trellis/semver.hpp"
#include "trellis/url.hpp"

namespace trellis {

// A page reference: an application path served from the asset table, or an absolute URL.
struct WindowUrl {
  std::variant<std::string, Url> value = std::string("index.html");

  static WindowUrl app(std::string path) { return WindowUrl{std::move(path)}; }
  static WindowUrl external(Url url) { return WindowUrl{std::move(url)}; }

  bool is_app() const { return std::holds_alternative<std::string>(value); }
  // The application path; nullptr for an absolute URL.
  const std::string* app_path() const { return std::get_if<std::string>(&value); }
  // The absolute URL; nullptr for an application path.
  const Url* external_url() const { return std::get_if<Url>(&value); }

  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Keep the window this far inside the monitor's work area.
struct OverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// One window to create, with its web view. Members in the order of the settings reader; a
// default-constructed definition is Trellis's default window.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Trellis App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// Brownfield: pages talk to Trellis directly. Isolation: an isolation application (served from
// `dir`) stands between them.
struct BrownfieldPattern {
  friend bool operator==(const BrownfieldPattern&, const BrownfieldPattern&) = default;
};
struct IsolationPattern {
  std::string dir;
  friend bool operator==(const IsolationPattern&, const IsolationPattern&) = default;
};
using ScriptPattern = std::variant<BrownfieldPattern, IsolationPattern>;

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  ScriptPattern pattern = BrownfieldPattern{};
  // Extra response headers for served pages, by header name.
  std::optional<Json> headers;
  // Capability identifiers; empty when the grants come already resolved.
  std::vector<std::string> capabilities;
  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct TrayIconSettings {
  std::optional<std::string> id;
  std::string icon_path;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  friend bool operator==(const TrayIconSettings&, const TrayIconSettings&) = default;
};

struct AppSettings {
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon;
  bool macos_private_api = false;
  // Whether Trellis places its global script object (__TRELLIS__) on every page.
  bool with_global_trellis = false;
  bool enable_gtk_app_id = false;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Where the pages of an application path come from: a URL, a directory (served from the asset
// table through Trellis's own scheme), or a list of files.
struct FrontendDirectory {
  std::string path;
  friend bool operator==(const FrontendDirectory&, const FrontendDirectory&) = default;
};
struct FrontendFiles {
  std::vector<std::string> paths;
  friend bool operator==(const FrontendFiles&, const FrontendFiles&) = default;
};
struct FrontendDist {
  std::variant<Url, FrontendDirectory, FrontendFiles> value;
  friend bool operator==(const FrontendDist&, const FrontendDist&) = default;
};

struct BuildSettings {
  std::optional<Url> dev_url;
  std::optional<FrontendDist> frontend_dist;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

// How the Windows web-view runtime is found. Only the fixed runtime names a folder of its own.
struct WebviewInstallSkip {
  friend bool operator==(const WebviewInstallSkip&, const WebviewInstallSkip&) = default;
};
struct WebviewDownloadBootstrapper {
  bool silent = true;
  friend bool operator==(const WebviewDownloadBootstrapper&,
                         const WebviewDownloadBootstrapper&) = default;
};
struct WebviewEmbedBootstrapper {
  bool silent = true;
  friend bool operator==(const WebviewEmbedBootstrapper&,
                         const WebviewEmbedBootstrapper&) = default;
};
struct WebviewOfflineInstaller {
  bool silent = true;
  friend bool operator==(const WebviewOfflineInstaller&, const WebviewOfflineInstaller&) = default;
};
struct WebviewFixedRuntime {
  std::string path;
  friend bool operator==(const WebviewFixedRuntime&, const WebviewFixedRuntime&) = default;
};
using WebviewInstallMode =
    std::variant<WebviewDownloadBootstrapper, WebviewInstallSkip, WebviewEmbedBootstrapper,
                 WebviewOfflineInstaller, WebviewFixedRuntime>;

using PackagedFiles = HashMap<std::string, std::string>;  // destination path -> source path

struct WindowsBundleSettings {
  WebviewInstallMode webview_install_mode = WebviewDownloadBootstrapper{};
  bool allow_downgrades = true;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_url;
  friend bool operator==(const WindowsBundleSettings&, const WindowsBundleSettings&) = default;
};

struct DebSettings {
  std::optional<std::vector<std::string>> depends;
  PackagedFiles files;
  friend bool operator==(const DebSettings&, const DebSettings&) = default;
};
struct AppImageSettings {
  bool bundle_media_framework = false;
  PackagedFiles files;
  friend bool operator==(const AppImageSettings&, const AppImageSettings&) = default;
};
struct RpmSettings {
  std::optional<std::vector<std::string>> depends;
  std::uint32_t release = 1;
  std::uint32_t epoch = 0;
  PackagedFiles files;
  friend bool operator==(const RpmSettings&, const RpmSettings&) = default;
};
struct LinuxBundleSettings {
  AppImageSettings appimage;
  DebSettings deb;
  RpmSettings rpm;
  friend bool operator==(const LinuxBundleSettings&, const LinuxBundleSettings&) = default;
};
struct MacBundleSettings {
  std::optional<std::vector<std::string>> frameworks;
  PackagedFiles files;
  std::optional<std::string> minimum_system_version = std::string("10.13");
  std::optional<std::string> signing_identity;
  friend bool operator==(const MacBundleSettings&, const MacBundleSettings&) = default;
};
struct IosBundleSettings {
  std::optional<std::string> development_team;
  std::string minimum_system_version = "14.0";
  friend bool operator==(const IosBundleSettings&, const IosBundleSettings&) = default;
};
struct AndroidBundleSettings {
  std::uint32_t min_sdk_version = 24;
  std::optional<std::uint32_t> version_code;
  friend bool operator==(const AndroidBundleSettings&, const AndroidBundleSettings&) = default;
};

struct BundleSettings {
  bool active = false;
  std::vector<std::string> icon;  // icon files, in order, relative to the project
  std::optional<std::vector<std::string>> resources;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::optional<std::vector<std::string>> external_bin;
  std::optional<std::vector<Json>> file_associations;
  WindowsBundleSettings windows;
  // Not `linux`: GNU dialects predefine that name as a macro.
  LinuxBundleSettings linux_settings;
  MacBundleSettings macos;
  IosBundleSettings ios;
  AndroidBundleSettings android;
  friend bool operator==(const BundleSettings&, const BundleSettings&) = default;
};

struct AppConfiguration {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  HashMap<std::string, Json> plugins;  // plugin name -> its settings
  friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

// What the package says about itself. The three constant texts are referred to, not owned.
struct PackageDetails {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  friend bool operator==(const PackageDetails&, const PackageDetails&) = default;
};

}  // namespace trellis
