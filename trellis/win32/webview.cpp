// The window with its web view: the WebView2 runtime looked for first (with the error dialog when
// there is none), then the window, the WebView2 host inside it, and script evaluation.
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
// clang-format on

#include <array>
#include <cstdint>
#include <utility>

#include "trellis/config.hpp"
#include "trellis/panic.hpp"
#include "win32/webview2/webview2_host.hpp"

namespace trellis::backend {

Result<WindowHandles> create_window(const WindowDefinition& definition, const IconImage* icon,
                                    WebviewSetup setup) {
  // Without a runtime no window opens: the user sees why, and start-up fails once the dialog
  // has been dismissed.
  if (auto runtime = win32::find_webview2_runtime(); !runtime) {
    win32::show_missing_runtime_dialog();
    return Err(std::move(runtime).error());
  }
  auto made = win32::make_window(definition, icon);
  if (!made) return Err(std::move(made).error());
  win32::WindowRecord* record = made.value();
  const WindowId id = record->id;
  const WebviewId webview_id = record->webview_id;
  // The definition's web settings, as the GTK backend takes them.
  win32::WebviewOptions options;
  options.devtools = definition.devtools.value_or(false);
  options.user_agent = definition.user_agent;
  options.javascript_disabled = definition.javascript_disabled;
  options.transparent = definition.transparent;
  if (definition.background_color) {
    const Color& c = *definition.background_color;
    options.background = std::array<std::uint8_t, 4>{c.red, c.green, c.blue, c.alpha};
  }
  options.zoom_hotkeys = definition.zoom_hotkeys_enabled;
  // A web view that fails after creation has begun fails the set-up as one that fails at once.
  auto host = win32::create_webview_host(
      record->webview_parent, webview_id, std::move(setup), std::move(options),
      [](std::string error) {
        win32::guard([&] { trellis::panic("Failed to setup app: " + error); });
      });
  if (!host) {
    DestroyWindow(record->hwnd);
    return Err(std::move(host).error());
  }
  record = win32::find_window(id);
  if (record == nullptr) return err("the window was destroyed while its web view was created");
  record->host = std::move(host).value();
  win32::layout_children(*record);
  win32::show_window(*record, definition);
  return WindowHandles{id, webview_id};
}

void eval(WebviewId webview, std::string script) {
  auto* record = win32::find_window_by_webview(webview);
  if (record != nullptr && record->host)
    win32::eval_in_webview_host(*record->host, std::move(script));
}

void deliver_event(WebviewId webview, const std::string& document, const EventDelivery& delivery) {
  auto* record = win32::find_window_by_webview(webview);
  if (record != nullptr && record->host) {
    win32::deliver_event_in_webview_host(*record->host, document, delivery);
  }
}

}  // namespace trellis::backend
