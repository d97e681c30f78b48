// The page scripts that Trellis injects into every frame, embedded from trellis/scripts/*.js.
#pragma once

#include <string_view>

namespace trellis::scripts {

// The page side of the GTK backend's command bridge: defines window.__TRELLIS_INTERNALS__ (invoke,
// transformCallback, unregisterCallback, runCallback). Injected first, before every other script.
std::string_view ipc_bootstrap_script();
// The same for the WebView2 backend, over the document's chrome.webview channel.
std::string_view webview2_ipc_bootstrap_script();

// The global script API: defines window.__TRELLIS__ (core.invoke, event, window, ...).
std::string_view core_api_script();
// The opener plugin's API: adds __TRELLIS__.opener (openPath, openUrl, revealItemInDir) when
// __TRELLIS__ exists.
std::string_view opener_api_script();
// Starts a caption drag or toggles maximise on presses on elements marked data-trellis-drag-region.
std::string_view drag_region_script();
// The opener's link-click script: links with target "_blank", or clicked with Ctrl or Shift, open
// through plugin:opener|open_url.
std::string_view link_click_script();

}  // namespace trellis::scripts
