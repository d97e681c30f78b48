// What the WebView2 host's parts share: the state of one web view and the functions each part
// offers the others. Internal to the host (it sees the SDK's header through com.hpp).
//
// The parts: host.cpp (environment, controller, settings, bounds, init scripts, the first
// navigation), host_bridge.cpp (the command bridge's channels, frames and replies),
// host_requests.cpp (what pages ask of the browser: new windows, downloads, permissions, frames of
// the application's own origin), host_recovery.cpp (the engine's processes failing).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge_channel.hpp"
#include "com.hpp"
#include "loader.hpp"
#include "recovery.hpp"
#include "webview2_host.hpp"

namespace trellis::win32 {

// The top document's channel is number 0; child frames get the following numbers.
inline constexpr std::uint64_t kTopChannel = 0;

struct Channel {
  FrameChannel tokens;
  ComPtr<ICoreWebView2Frame2> frame;  // null for the top document
  std::string pending_url;            // the navigation under way, from NavigationStarting
  std::string url;                    // the current document's, from ContentLoading
};

struct HostState : std::enable_shared_from_this<HostState> {
  backend::WebviewId id = 0;
  HWND parent = nullptr;
  backend::WebviewSetup setup;
  WebviewOptions options;
  std::function<void(std::string)> on_failed;
  WebView2Loader loader;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::map<std::uint64_t, Channel> channels;
  std::uint64_t next_channel = kTopChannel + 1;
  // Bumped whenever the engine's objects are made anew: handlers of the old ones find nothing.
  std::uint64_t generation = 0;

  // What arrived before the web view could take it.
  std::optional<RECT> bounds;
  std::vector<std::string> queued_scripts;
  bool focus_wanted = false;
  bool shown = true;  // false while the parent window is minimised

  std::size_t scripts_pending = 0;
  bool navigation_started = false;  // the first page's navigation has begun
  bool closed = false;
  bool created = false;  // the first page began to load: later failures are not the set-up's

  int creation_tries = 0;
  RecoveryBudget recovery;
  std::wstring profile;              // the engine's profile: its data folder, and whether private
  bool serves_workers = false;       // this web view holds its profile's worker filter
  std::set<std::wstring> downloads;  // the paths of downloads under way
};

using Weak = std::weak_ptr<HostState>;

// The state behind `weak` while it stands for the engine objects of `generation`, else null.
HostState* current(const Weak& weak, std::uint64_t generation);

// --- host.cpp ---
// The web view cannot go on: during the set-up the set-up fails; afterwards standard error says
// why and the window stays without its page.
void fail(HostState& state, const std::string& what, HRESULT result);
// One line on standard error about the engine.
void report_engine_failure(const std::string& text);
// Makes the environment (and after it the controller and the web view) from the start.
void create_environment(HostState& state);
// Drops the engine's objects of the current generation.
void release_engine(HostState& state);

// --- host_bridge.cpp ---
// The top document's channel and the bridge's handlers on the web view.
void attach_bridge(HostState& state);
// The application's message to channel `key`'s current document, as it stands.
void post_to(HostState& state, std::uint64_t key, const std::string& json);

// --- host_requests.cpp ---
// New windows, downloads, permissions and frames of the application's origin.
void attach_requests(HostState& state);
// A child frame's handlers of these (its permission requests).
void attach_frame_requests(HostState& state, std::uint64_t key, ICoreWebView2Frame* frame);

// --- host_recovery.cpp ---
void attach_recovery(HostState& state);

}  // namespace trellis::win32
