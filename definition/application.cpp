// build_application_context: the configuration, package details, permission catalogue, grants,
// opener scope, icon, assets and script API texts, put together in their fixed order.
#include "definition/application.hpp"

#include <memory>
#include <utility>

#include "definition/tables.hpp"
#include "trellis/scripts.hpp"

#include "definition/resources/window_icon.hpp"

namespace quillet {
namespace {

// The icon's pixels are constant data of the executable, referred to in place.
std::optional<trellis::IconImage> default_window_icon() {
  std::span<const std::uint8_t> pixels = default_window_icon_rgba();
  return trellis::IconImage{.rgba = pixels, .width = 32, .height = 32};
}

}  // namespace

trellis::ApplicationContext build_application_context(AssetTable assets) {
  trellis::AppConfiguration configuration = definition::configuration();
  std::unique_ptr<trellis::Assets> box = std::make_unique<AssetTableBox>(std::move(assets));
  trellis::PackageDetails package = definition::package_details();
  trellis::OrderedMap<trellis::PermissionManifest> manifests = definition::manifests();
  trellis::GrantTable grants = definition::grant_table();
  trellis::OrderedMap<trellis::PluginScope> global_scopes = definition::global_scopes();
  trellis::AccessPolicy policy(trellis::AccessPolicyParts{
      .has_app_manifest = true,
      .manifests = std::move(manifests),
      .allowed_commands = std::move(grants),
      .denied_commands = {},
      .command_scopes = {},
      .global_scopes = std::move(global_scopes),
  });
  return trellis::ApplicationContext{
      .configuration = std::move(configuration),
      .package_details = std::move(package),
      .default_window_icon = default_window_icon(),
      .access_policy = std::move(policy),
      .assets = std::move(box),
      .global_script_api = std::vector<std::string_view>{trellis::scripts::core_api_script(),
                                                         trellis::scripts::opener_api_script()},
  };
}

}  // namespace quillet
