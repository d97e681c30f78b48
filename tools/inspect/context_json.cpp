// JSON views of the context's records, for inspection and tests.
#include "context_json.hpp"

#include <map>
#include <string>

namespace quillet::inspect {
namespace {

// An empty optional becomes JSON null. Otherwise the value is converted by OrderedJson's own
// constructor, so T must be a type OrderedJson can be built from.
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return OrderedJson(*value);
}

// A URL is written as its href string, or null when absent.
OrderedJson optional_url(const std::optional<trellis::Url>& url) {
  if (!url) return nullptr;
  return url->href();
}

OrderedJson texts(const std::vector<std::string>& list) {
  OrderedJson out = OrderedJson::array();
  for (const std::string& text : list) out.push_back(text);
  return out;
}

// Each trellis::Json value is copied across JSON types by dumping it to text and parsing that text
// into OrderedJson. Because OrderedJson keeps insertion order, object keys appear in the order the
// dump wrote them.
OrderedJson json_values(const std::vector<trellis::Json>& list) {
  OrderedJson out = OrderedJson::array();
  for (const trellis::Json& value : list) out.push_back(OrderedJson::parse(value.dump()));
  return out;
}

// Null when the list is absent; otherwise the same string array that texts produces.
template <class T>
OrderedJson optional_texts(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  return texts(*list);
}

// A colour becomes a four-element array in the order red, green, blue, alpha, or null when absent.
OrderedJson color_json(const std::optional<trellis::Color>& color) {
  if (!color) return nullptr;
  return OrderedJson::array({color->red, color->green, color->blue, color->alpha});
}

// Any theme other than Light is written as "dark".
const char* theme_name(trellis::Theme theme) {
  return theme == trellis::Theme::Light ? "light" : "dark";
}

// The return after the switch is reached only for a value outside the three listed enumerators,
// which then prints as "?".
const char* title_bar_style_name(trellis::TitleBarStyle style) {
  switch (style) {
    case trellis::TitleBarStyle::Visible:
      return "visible";
    case trellis::TitleBarStyle::Transparent:
      return "transparent";
    case trellis::TitleBarStyle::Overlay:
      return "overlay";
  }
  return "?";
}

// The throttling modes map to their lower-case names. As with the title bar style, a value outside
// the listed enumerators gives "?".
const char* throttling_name(trellis::BackgroundThrottling throttling) {
  switch (throttling) {
    case trellis::BackgroundThrottling::Disabled:
      return "disabled";
    case trellis::BackgroundThrottling::Suspend:
      return "suspend";
    case trellis::BackgroundThrottling::Throttle:
      return "throttle";
  }
  return "?";
}

// Every style other than Default is written as "fluentOverlay".
const char* scroll_bar_style_name(trellis::ScrollBarStyle style) {
  return style == trellis::ScrollBarStyle::Default ? "default" : "fluentOverlay";
}

// An app-relative URL gives {"app": path}. Otherwise the result of external_url() is dereferenced
// without a check, so a WindowUrl with no app path must carry an external URL.
OrderedJson window_url_json(const trellis::WindowUrl& url) {
  if (const std::string* path = url.app_path()) return OrderedJson{{"app", *path}};
  return OrderedJson{{"external", url.external_url()->href()}};
}

OrderedJson prevent_overflow_json(const std::optional<trellis::PreventOverflow>& value) {
  if (!value) return nullptr;
  // The variant is written either as a bare true/false or, below, as a width/height object.
  // std::get throws bad_variant_access if the value is not an OverflowMargin.
  if (const bool* on = std::get_if<bool>(&*value)) return *on;
  const auto& margin = std::get<trellis::OverflowMargin>(*value);
  return OrderedJson{{"width", margin.width}, {"height", margin.height}};
}

// The effect names are always an array. State, radius and colour are each null when unset.
OrderedJson effects_json(const std::optional<trellis::WindowEffects>& effects) {
  if (!effects) return nullptr;
  return OrderedJson{{"effects", texts(effects->effects)},
                     {"state", optional_json(effects->state)},
                     {"radius", optional_json(effects->radius)},
                     {"color", color_json(effects->color)}};
}

// std::visit picks the key set by the installer form's type: skip has only "type", fixedRuntime
// adds "path", and the remaining forms share a "silent" flag.
OrderedJson install_mode_json(const trellis::WebviewInstallMode& mode) {
  return std::visit(
      [](const auto& form) -> OrderedJson {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, trellis::WebviewInstallSkip>) {
          return OrderedJson{{"type", "skip"}};
        } else if constexpr (std::is_same_v<Form, trellis::WebviewFixedRuntime>) {
          return OrderedJson{{"type", "fixedRuntime"}, {"path", form.path}};
        } else {
          // Any form that is neither of the two bootstrapper types is labelled "offlineInstaller".
          // This includes every alternative not named earlier in the chain.
          const char* type =
              std::is_same_v<Form, trellis::WebviewDownloadBootstrapper> ? "downloadBootstrapper"
              : std::is_same_v<Form, trellis::WebviewEmbedBootstrapper>  ? "embedBootstrapper"
                                                                         : "offlineInstaller";
          return OrderedJson{{"type", type}, {"silent", form.silent}};
        }
      },
      mode);
}

// Null when no frontend is set. Otherwise exactly one key is written, "url", "directory" or
// "files", chosen by the variant's active type; the last branch covers every remaining form and
// reads its paths list.
OrderedJson frontend_json(const std::optional<trellis::FrontendDist>& dist) {
  if (!dist) return nullptr;
  return std::visit(
      [](const auto& form) -> OrderedJson {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, trellis::Url>) {
          return OrderedJson{{"url", form.href()}};
        } else if constexpr (std::is_same_v<Form, trellis::FrontendDirectory>) {
          return OrderedJson{{"directory", form.path}};
        } else {
          return OrderedJson{{"files", texts(form.paths)}};
        }
      },
      dist->value);
}

OrderedJson hash_map_json(const trellis::HashMap<std::string, trellis::Json>& map) {
  // Sorted, so that the output does not depend on the map's random keys.
  std::map<std::string, OrderedJson> sorted;
  for (const auto& [key, value] : map) sorted[key] = OrderedJson::parse(value.dump());
  OrderedJson out = OrderedJson::object();
  // std::map iterates in byte-wise key order and OrderedJson keeps insertion order, so the
  // object's keys come out sorted. The moves empty sorted's values, which is harmless because
  // sorted is discarded afterwards.
  for (auto& [key, value] : sorted) out[key] = std::move(value);
  return out;
}

OrderedJson files_json(const trellis::PackagedFiles& files) {
  // The files are copied into a std::map so that the object's keys are written in sorted order.
  std::map<std::string, std::string> sorted(files.begin(), files.end());
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : sorted) out[key] = value;
  return out;
}

// A permission group is written as its identifier, description and member list.
OrderedJson group_json(const trellis::PermissionGroup& group) {
  return OrderedJson{{"identifier", group.identifier},
                     {"description", group.description},
                     {"members", texts(group.members)}};
}

// Platforms are written as the enum's integer values rather than names. The field is null when no
// platform list is set, which the output distinguishes from an empty list [].
OrderedJson permission_json(const trellis::AccessPermission& permission) {
  OrderedJson platforms = nullptr;
  if (permission.platforms) {
    platforms = OrderedJson::array();
    for (trellis::TargetPlatform platform : *permission.platforms) {
      platforms.push_back(static_cast<int>(platform));
    }
  }
  return OrderedJson{
      {"identifier", permission.identifier},
      {"description", optional_json(permission.description)},
      {"version", permission.version == 0 ? OrderedJson(nullptr) : OrderedJson(permission.version)},
      {"allowedCommands", texts(permission.allowed_commands)},
      {"deniedCommands", texts(permission.denied_commands)},
      {"allowedScope",
       permission.allowed_scope ? json_values(*permission.allowed_scope) : OrderedJson(nullptr)},
      {"deniedScope",
       permission.denied_scope ? json_values(*permission.denied_scope) : OrderedJson(nullptr)},
      {"platforms", platforms},
  };
}

// A scope is written as its allow and deny lists, with each entry reparsed into OrderedJson.
OrderedJson scope_json(const trellis::PluginScope& scope) {
  return OrderedJson{{"allow", json_values(scope.allow)}, {"deny", json_values(scope.deny)}};
}

}  // namespace

// Keys are camelCase and appear in the order of the assignments below, because OrderedJson keeps
// insertion order. Optional fields are always present, as null when unset, rather than left out.
OrderedJson to_json(const trellis::WindowDefinition& w) {
  OrderedJson out = OrderedJson::object();
  out["label"] = w.label;
  out["create"] = w.create;
  out["url"] = window_url_json(w.url);
  out["userAgent"] = optional_json(w.user_agent);
  out["dragDropEnabled"] = w.drag_drop_enabled;
  out["center"] = w.center;
  out["x"] = optional_json(w.x);
  out["y"] = optional_json(w.y);
  out["width"] = w.width;
  out["height"] = w.height;
  out["minWidth"] = optional_json(w.min_width);
  out["minHeight"] = optional_json(w.min_height);
  out["maxWidth"] = optional_json(w.max_width);
  out["maxHeight"] = optional_json(w.max_height);
  out["preventOverflow"] = prevent_overflow_json(w.prevent_overflow);
  out["resizable"] = w.resizable;
  out["maximizable"] = w.maximizable;
  out["minimizable"] = w.minimizable;
  out["closable"] = w.closable;
  out["title"] = w.title;
  out["fullscreen"] = w.fullscreen;
  out["focus"] = w.focus;
  out["focusable"] = w.focusable;
  out["transparent"] = w.transparent;
  out["maximized"] = w.maximized;
  out["visible"] = w.visible;
  out["decorations"] = w.decorations;
  out["alwaysOnBottom"] = w.always_on_bottom;
  out["alwaysOnTop"] = w.always_on_top;
  out["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  out["contentProtected"] = w.content_protected;
  out["skipTaskbar"] = w.skip_taskbar;
  out["windowClassname"] = optional_json(w.window_classname);
  // The theme is written as "light" or "dark", or null when no theme is set.
  out["theme"] = w.theme ? OrderedJson(theme_name(*w.theme)) : OrderedJson(nullptr);
  out["titleBarStyle"] = title_bar_style_name(w.title_bar_style);
  // The position becomes an {x, y} object only when set, and null otherwise.
  out["trafficLightPosition"] =
      w.traffic_light_position
          ? OrderedJson{{"x", w.traffic_light_position->x}, {"y", w.traffic_light_position->y}}
          : OrderedJson(nullptr);
  out["hiddenTitle"] = w.hidden_title;
  out["acceptFirstMouse"] = w.accept_first_mouse;
  out["tabbingIdentifier"] = optional_json(w.tabbing_identifier);
  out["additionalBrowserArgs"] = optional_json(w.additional_browser_args);
  out["shadow"] = w.shadow;
  out["windowEffects"] = effects_json(w.window_effects);
  out["incognito"] = w.incognito;
  out["parent"] = optional_json(w.parent);
  out["proxyUrl"] = optional_url(w.proxy_url);
  out["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  out["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  out["useHttpsScheme"] = w.use_https_scheme;
  out["devtools"] = optional_json(w.devtools);
  out["backgroundColor"] = color_json(w.background_color);
  out["backgroundThrottling"] = w.background_throttling
                                    ? OrderedJson(throttling_name(*w.background_throttling))
                                    : OrderedJson(nullptr);
  out["javascriptDisabled"] = w.javascript_disabled;
  out["allowLinkPreview"] = w.allow_link_preview;
  out["disableInputAccessoryView"] = w.disable_input_accessory_view;
  out["dataDirectory"] = optional_json(w.data_directory);
  // The identifier bytes are written as an array of numbers from 0 to 255, or null when there is
  // none.
  if (w.data_store_identifier) {
    OrderedJson bytes = OrderedJson::array();
    for (std::uint8_t b : *w.data_store_identifier) bytes.push_back(b);
    out["dataStoreIdentifier"] = std::move(bytes);
  } else {
    out["dataStoreIdentifier"] = nullptr;
  }
  out["scrollBarStyle"] = scroll_bar_style_name(w.scroll_bar_style);
  out["activityName"] = optional_json(w.activity_name);
  out["createdByActivityName"] = optional_json(w.created_by_activity_name);
  out["requestedBySceneIdentifier"] = optional_json(w.requested_by_scene_identifier);
  out["generalAutofillEnabled"] = w.general_autofill_enabled;
  return out;
}

// Mirrors the configuration's nesting (app, build, bundle, plugins). Each window goes through the
// WindowDefinition overload, so windows appear in configuration order.
OrderedJson to_json(const trellis::AppConfiguration& c) {
  OrderedJson windows = OrderedJson::array();
  for (const trellis::WindowDefinition& window : c.app.windows) windows.push_back(to_json(window));
  const trellis::SecuritySettings& security = c.app.security;
  // Any pattern that is not BrownfieldPattern is read with std::get as an IsolationPattern. That
  // call throws bad_variant_access if the variant holds a third kind.
  OrderedJson pattern =
      std::holds_alternative<trellis::BrownfieldPattern>(security.pattern)
          ? OrderedJson{{"use", "brownfield"}}
          : OrderedJson{{"use", "isolation"},
                        {"dir", std::get<trellis::IsolationPattern>(security.pattern).dir}};
  // The tray icon stays null unless the configuration has one.
  OrderedJson tray = nullptr;
  if (c.app.tray_icon) {
    const trellis::TrayIconSettings& t = *c.app.tray_icon;
    tray = OrderedJson{{"id", optional_json(t.id)},
                       {"iconPath", t.icon_path},
                       {"iconAsTemplate", t.icon_as_template},
                       {"menuOnLeftClick", t.menu_on_left_click},
                       {"title", optional_json(t.title)},
                       {"tooltip", optional_json(t.tooltip)}};
  }
  const trellis::BundleSettings& b = c.bundle;
  const trellis::LinuxBundleSettings& linux_b = b.linux_settings;
  // Security headers are reparsed through their dump. Plugins go through hash_map_json, so their
  // keys are sorted and the output is stable from run to run.
  return OrderedJson{
      {"schema", optional_json(c.schema)},
      {"productName", optional_json(c.product_name)},
      {"mainBinaryName", optional_json(c.main_binary_name)},
      {"version", optional_json(c.version)},
      {"identifier", c.identifier},
      {"app",
       {{"windows", windows},
        {"security",
         {{"csp", optional_json(security.csp)},
          {"devCsp", optional_json(security.dev_csp)},
          {"freezePrototype", security.freeze_prototype},
          {"pattern", pattern},
          {"headers",
           security.headers ? OrderedJson::parse(security.headers->dump()) : OrderedJson(nullptr)},
          {"capabilities", texts(security.capabilities)}}},
        {"trayIcon", tray},
        {"macOSPrivateApi", c.app.macos_private_api},
        {"withGlobalTrellis", c.app.with_global_trellis},
        {"enableGTKAppId", c.app.enable_gtk_app_id}}},
      {"build",
       {{"devUrl", optional_url(c.build.dev_url)},
        {"frontendDist", frontend_json(c.build.frontend_dist)},
        {"beforeDevCommand", optional_json(c.build.before_dev_command)},
        {"beforeBuildCommand", optional_json(c.build.before_build_command)},
        {"beforeBundleCommand", optional_json(c.build.before_bundle_command)},
        {"features", optional_texts(c.build.features)},
        {"additionalWatchFolders", texts(c.build.additional_watch_folders)}}},
      {"bundle",
       {{"active", b.active},
        {"icon", texts(b.icon)},
        {"resources", optional_texts(b.resources)},
        {"publisher", optional_json(b.publisher)},
        {"homepage", optional_json(b.homepage)},
        {"copyright", optional_json(b.copyright)},
        {"license", optional_json(b.license)},
        {"category", optional_json(b.category)},
        {"shortDescription", optional_json(b.short_description)},
        {"longDescription", optional_json(b.long_description)},
        {"externalBin", optional_texts(b.external_bin)},
        {"fileAssociations",
         b.file_associations ? json_values(*b.file_associations) : OrderedJson(nullptr)},
        {"windows",
         {{"webviewInstallMode", install_mode_json(b.windows.webview_install_mode)},
          {"allowDowngrades", b.windows.allow_downgrades},
          {"certificateThumbprint", optional_json(b.windows.certificate_thumbprint)},
          {"timestampUrl", optional_json(b.windows.timestamp_url)}}},
        {"linux",
         {{"appimage",
           {{"bundleMediaFramework", linux_b.appimage.bundle_media_framework},
            {"files", files_json(linux_b.appimage.files)}}},
          {"deb",
           {{"depends", optional_texts(linux_b.deb.depends)},
            {"files", files_json(linux_b.deb.files)}}},
          {"rpm",
           {{"depends", optional_texts(linux_b.rpm.depends)},
            {"release", linux_b.rpm.release},
            {"epoch", linux_b.rpm.epoch},
            {"files", files_json(linux_b.rpm.files)}}}}},
        {"macOS",
         {{"frameworks", optional_texts(b.macos.frameworks)},
          {"files", files_json(b.macos.files)},
          {"minimumSystemVersion", optional_json(b.macos.minimum_system_version)},
          {"signingIdentity", optional_json(b.macos.signing_identity)}}},
        {"iOS",
         {{"developmentTeam", optional_json(b.ios.development_team)},
          {"minimumSystemVersion", b.ios.minimum_system_version}}},
        {"android",
         {{"minSdkVersion", b.android.min_sdk_version},
          {"versionCode", optional_json(b.android.version_code)}}}}},
      {"plugins", hash_map_json(c.plugins)},
  };
}

// The version is split into its five parts, and the string-view fields are copied into std::string
// for the JSON.
OrderedJson to_json(const trellis::PackageDetails& p) {
  return OrderedJson{{"name", p.name},
                     {"version",
                      {{"major", p.version.major},
                       {"minor", p.version.minor},
                       {"patch", p.version.patch},
                       {"pre", p.version.pre},
                       {"build", p.version.build}}},
                     {"authors", std::string(p.authors)},
                     {"description", std::string(p.description)},
                     {"packageName", std::string(p.package_name)}};
}

// Permissions and extra sets keep their manifest keys, in the order the manifest's maps yield
// them. The default set and the scope schema are null when absent.
OrderedJson to_json(const trellis::PermissionManifest& m) {
  OrderedJson permissions = OrderedJson::object();
  for (const auto& [key, permission] : m.permissions)
    permissions[key] = permission_json(permission);
  OrderedJson sets = OrderedJson::object();
  for (const auto& [key, group] : m.extra_sets) sets[key] = group_json(group);
  return OrderedJson{
      {"defaultSet", m.default_set ? group_json(*m.default_set) : OrderedJson(nullptr)},
      {"permissions", permissions},
      {"extraSets", sets},
      {"scopeSchema",
       m.scope_schema ? OrderedJson::parse(m.scope_schema->dump()) : OrderedJson(nullptr)},
  };
}

// The origin is the literal "local" unless the grant holds an OriginPattern, in which case it is
// that pattern's text. Window and webview globs are written as their pattern strings.
OrderedJson to_json(const trellis::ResolvedGrant& grant) {
  OrderedJson origin = "local";
  if (const auto* remote = std::get_if<trellis::OriginPattern>(&grant.origin)) {
    origin = std::string(remote->pattern_text());
  }
  OrderedJson windows = OrderedJson::array();
  for (const trellis::Glob& g : grant.window_patterns) windows.push_back(std::string(g.pattern()));
  OrderedJson webviews = OrderedJson::array();
  for (const trellis::Glob& g : grant.webview_patterns) webviews.push_back(std::string(g.pattern()));
  return OrderedJson{{"origin", origin},
                     {"windows", windows},
                     {"webviews", webviews},
                     {"scopeRef", optional_json(grant.scope_ref)}};
}

OrderedJson to_json(const trellis::AccessPolicy& policy) {
  OrderedJson manifests = OrderedJson::object();
  for (const auto& [key, manifest] : policy.manifests()) manifests[key] = to_json(manifest);
  // table_json turns each grant table into an object that maps each key to the array of its
  // resolved grants. The same lambda serves both the allowed and the denied tables.
  auto table_json = [](const trellis::GrantTable& table) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, grants] : table) {
      OrderedJson list = OrderedJson::array();
      for (const trellis::ResolvedGrant& grant : grants) list.push_back(to_json(grant));
      out[key] = std::move(list);
    }
    return out;
  };
  OrderedJson command_scopes = OrderedJson::object();
  for (const auto& [id, scope] : policy.command_scopes()) {
    // Command ids are converted to strings because JSON object keys must be strings. For example,
    // id 7 becomes the key "7".
    command_scopes[std::to_string(id)] = scope_json(scope);
  }
  OrderedJson global_scopes = OrderedJson::object();
  for (const auto& [key, scope] : policy.global_scopes()) global_scopes[key] = scope_json(scope);
  return OrderedJson{{"hasAppManifest", policy.has_app_manifest()},
                     {"manifests", manifests},
                     {"allowedCommands", table_json(policy.allowed_commands())},
                     {"deniedCommands", table_json(policy.denied_commands())},
                     {"commandScopes", command_scopes},
                     {"globalScopes", global_scopes}};
}

// Large data is summarised rather than dumped. The icon reports its size and byte count, each
// global script reports only its length, and "assets" only says whether the context's assets
// pointer is non-null.
OrderedJson to_json(const trellis::ApplicationContext& context) {
  OrderedJson icon = nullptr;
  if (context.default_window_icon) {
    icon = OrderedJson{{"width", context.default_window_icon->width},
                       {"height", context.default_window_icon->height},
                       {"bytes", context.default_window_icon->bytes().size()}};
  }
  OrderedJson scripts = nullptr;
  if (context.global_script_api) {
    scripts = OrderedJson::array();
    for (std::string_view text : *context.global_script_api) scripts.push_back(text.size());
  }
  return OrderedJson{{"configuration", to_json(context.configuration)},
                     {"packageDetails", to_json(context.package_details)},
                     {"defaultWindowIcon", icon},
                     {"accessPolicy", to_json(context.access_policy)},
                     {"assets", context.assets != nullptr},
                     {"globalScriptApiBytes", scripts}};
}

}  // namespace quillet::inspect
