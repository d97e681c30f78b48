// The one record from which Trellis runs an application: configuration, package details, icon,
// access policy, embedded assets and the global script API texts.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "trellis/acl.hpp"
#include "trellis/assets.hpp"
#include "trellis/config.hpp"
#include "trellis/icon.hpp"

namespace trellis {

// Move-only (it owns the asset box), and an aggregate, so it is built in one piece without
// default-constructing members first.
struct ApplicationContext {
  AppConfiguration configuration;
  PackageDetails package_details;
  std::optional<IconImage> default_window_icon;
  AccessPolicy access_policy;
  std::unique_ptr<Assets> assets;
  // The page scripts that make up the global script API, in injection order.
  std::optional<std::vector<std::string_view>> global_script_api;
};

}  // namespace trellis
