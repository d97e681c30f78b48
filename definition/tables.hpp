// The pieces of the application definition, one table each; build_application_context puts them
// together in a fixed order.
#pragma once

#include "trellis/acl.hpp"
#include "trellis/config.hpp"

namespace quillet::definition {

// The bundle identifier, the product name and the version text, as the configuration holds them.
inline constexpr std::string_view kProductName = "QuilletAI";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.oskavel.quillet";
// The development server: the loopback address, port 1420.
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";

trellis::WindowDefinition main_window();
trellis::AppConfiguration configuration();
trellis::PackageDetails package_details();
trellis::OrderedMap<trellis::PermissionManifest> manifests();
trellis::GrantTable grant_table();
trellis::OrderedMap<trellis::PluginScope> global_scopes();

}  // namespace quillet::definition
