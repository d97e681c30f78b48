// Identity, window `main`, build and packaging settings, and the package details.
#include <string>
#include <utility>

#include "definition/tables.hpp"

namespace quillet::definition {

// The label `main` is the text that grants.cpp compiles as the window glob of every grant, so the
// grants reach this window through that name; fields left out keep WindowDefinition's defaults.
trellis::WindowDefinition main_window() {
  // Spelt out: only what differs from Trellis's default window.
  return trellis::WindowDefinition{
      .label = std::string("main"),
      .url = trellis::WindowUrl::app(std::string("index.html")),
      .center = true,
      .width = 1280,
      .height = 820,
      .min_width = 960,
      .min_height = 640,
      .title = std::string(kProductName),
      .decorations = false,
  };
}

trellis::AppConfiguration configuration() {
  // Identity first, then the window, then the development URL: the order the parts depend on.
  std::string product_name(kProductName);
  std::string version(kVersion);
  std::string identifier(kIdentifier);
  std::vector<trellis::WindowDefinition> windows;
  // There is one window, so reserve(1) matches the single push_back below.
  windows.reserve(1);
  windows.push_back(main_window());
  // kDevUrl must parse as a URL: the parse result is unwrapped rather than checked, so the
  // configuration cannot be built from a literal that fails.
  trellis::Url dev_url = trellis::Url::parse(kDevUrl).unwrap();
  return trellis::AppConfiguration{
      .product_name = std::move(product_name),
      .version = std::move(version),
      .identifier = std::move(identifier),
      .app =
          {
              .windows = std::move(windows),
              .security = {.csp = std::nullopt,
                           .dev_csp = std::nullopt,
                           .freeze_prototype = false,
                           .pattern = trellis::BrownfieldPattern{}},
              .with_global_trellis = true,
          },
      .build =
          {
              .dev_url = std::move(dev_url),
              .frontend_dist =
                  trellis::FrontendDist{trellis::FrontendDirectory{std::string("../shell")}},
          },
      .bundle =
          {
              .icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
              .windows = {.webview_install_mode = trellis::WebviewDownloadBootstrapper{}},
          },
  };
}

// kVersion is copied only as text into the configuration but parsed here as a semantic version, so
// it must have that form, e.g. 1.2.3; a failed SemVer::parse is unwrapped, not handled.
trellis::PackageDetails package_details() {
  std::string version_text(kVersion);
  return trellis::PackageDetails{
      .name = std::string(kProductName),
      .version = trellis::SemVer::parse(version_text).unwrap(),
      .authors = "Oskavel",
      .description = "QuilletAI 桌面客户端",
      .package_name = "quillet-desktop",
  };
}

}  // namespace quillet::definition
