// The opener plugin: opens URLs with the system's default handler and reveals files in the file
// manager, within the access policy's opener scope.
#pragma once

#include <memory>

#include "trellis/plugin.hpp"

namespace trellis::opener {

struct OpenerOptions {
  // Adds the link-click script to every page: links with target "_blank", or clicked with Ctrl or
  // Shift held, open through the system's handler instead of navigating the web view.
  bool open_js_links_on_click = true;
};

// The plugin named "opener".
std::unique_ptr<Plugin> init(OpenerOptions options = {});

}  // namespace trellis::opener
