// The WebView2 web view of a window: one controller and its web view inside a parent window, the
// application's own origin, the init scripts and the command bridge. Free of WebView2.h.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/backend.hpp"
#include "trellis/result.hpp"

namespace trellis::win32 {

class WebviewHost;  // one WebView2 controller + web view in a parent window

// The web settings of the window's definition, as the web view takes them.
struct WebviewOptions {
  bool devtools = false;
  std::optional<std::string> user_agent;
  bool javascript_disabled = false;
  bool transparent = false;
  std::optional<std::array<std::uint8_t, 4>> background;  // red, green, blue, alpha
  bool zoom_hotkeys = false;
};

}  // namespace trellis::win32

// The host is a complete type only inside the host; every other part releases it through this.
template <>
struct std::default_delete<trellis::win32::WebviewHost> {
  void operator()(trellis::win32::WebviewHost* host) const;
};

namespace trellis::win32 {

// Whether a WebView2 runtime can be found (GetAvailableCoreWebView2BrowserVersionString through the
// loader). Ok(version) or an error whose text says that no WebView2 runtime was found (or the
// loader DLL is missing).
Result<std::string> find_webview2_runtime();

// Starts creating the web view inside `parent` (creation completes asynchronously on the loop
// thread; calls that arrive before then are queued). `on_failed` is called (on the loop thread) if
// the asynchronous part fails.
Result<std::unique_ptr<WebviewHost>> create_webview_host(
    HWND parent, backend::WebviewId id, backend::WebviewSetup setup, WebviewOptions options,
    std::function<void(std::string error)> on_failed);
void resize_webview_host(WebviewHost& host, const RECT& client_bounds);
// The parent window was minimised (false) or shown again (true): the engine stops drawing and
// taking input while hidden.
void show_webview_host(WebviewHost& host, bool shown);
// The parent window (or one of its ancestors) moved: pop-ups, the input method's candidate window
// and accessibility follow it only when the engine is told.
void webview_host_moved(WebviewHost& host);
void eval_in_webview_host(WebviewHost& host, std::string script);
// Posts the event on the channel of the frame whose current document `document` names (as the
// host named it in that document's calls), with that document's token; dropped, and the document
// reported gone, when the frame holds another document or is gone.
void deliver_event_in_webview_host(WebviewHost& host, const std::string& document,
                                   const backend::EventDelivery& delivery);
void focus_webview_host(WebviewHost& host);
void destroy_webview_host(std::unique_ptr<WebviewHost> host);

// Provided by the Win32 backend (app.cpp): runs `f`, a call into the runtime from an engine
// callback, keeping whatever it throws away from the engine's frames (the first exception ends
// the loop and is rethrown from run()). False when `f` threw.
bool guard(const std::function<void()>& f) noexcept;

}  // namespace trellis::win32
