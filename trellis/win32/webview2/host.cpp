// The WebView2 host: environment and controller inside the parent window, the window definition's
// web settings, the browser's keys, the bounds and visibility that follow the parent, the init
// scripts and the first navigation. The bridge, the page's requests and the recovery from failed
// engine processes are host_bridge.cpp, host_requests.cpp and host_recovery.cpp.
#include <windows.h>
// <windows.h> first: the COM headers need its types.
#include <objidl.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browser_keys.hpp"
#include "host_state.hpp"
#include "trellis/scripts.hpp"
#include "web_resources.hpp"
#include "wide_text.hpp"

namespace trellis::win32 {

class WebviewHost {
 public:
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
};

HostState* current(const Weak& weak, std::uint64_t generation) {
  auto alive = weak.lock();
  if (!alive || alive->closed || alive->generation != generation) return nullptr;
  // The host owns the state; the handlers run on its thread while it stands.
  return alive.get();
}

void fail(HostState& state, const std::string& what, HRESULT result) {
  if (state.closed) return;
  state.closed = true;
  if (state.controller) state.controller->Close();
  const std::string error = what + ": " + describe_webview2_error(result);
  if (state.created) {
    // The set-up is long done: the window stays, without its page, and says why.
    report_engine_failure(error);
  } else if (state.on_failed) {
    state.on_failed(error);
  }
}

void report_engine_failure(const std::string& text) {
  std::fprintf(stderr, "The web view failed: %s\n", text.c_str());
  std::fflush(stderr);
}

namespace {

// Profiles whose worker requests one web view of this process filters. The engine raises a
// worker's request on every web view that filters it, so only one per profile may.
std::set<std::wstring>& profiles_with_worker_filter() {
  static std::set<std::wstring> profiles;
  return profiles;
}

void apply_bounds(HostState& state) {
  RECT bounds{};
  if (state.bounds) {
    bounds = *state.bounds;
  } else {
    GetClientRect(state.parent, &bounds);
  }
  state.controller->put_Bounds(bounds);
  state.controller->put_IsVisible(state.shown ? TRUE : FALSE);
}

void apply_settings(HostState& state) {
  const WebviewOptions& options = state.options;
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(state.webview->get_Settings(&settings))) {
    settings->put_AreDevToolsEnabled(options.devtools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsScriptEnabled(options.javascript_disabled ? FALSE : TRUE);
    settings->put_IsZoomControlEnabled(options.zoom_hotkeys ? TRUE : FALSE);
    ComPtr<ICoreWebView2Settings2> settings2;
    if (options.user_agent && SUCCEEDED(query(settings, IID_ICoreWebView2Settings2, settings2))) {
      settings2->put_UserAgent(widen(*options.user_agent).c_str());
    }
    // Runtime 91 on; the key handler below covers the older ones and keeps zoom where allowed.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(query(settings, IID_ICoreWebView2Settings3, settings3))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }
  if (options.transparent || options.background) {
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(query(state.controller, IID_ICoreWebView2Controller2, controller2))) {
      // The engine draws a background either opaque or fully transparent.
      COREWEBVIEW2_COLOR color{0, 0, 0, 0};
      if (options.background && !options.transparent) {
        const auto& [red, green, blue, alpha] = *options.background;
        color = {BYTE(alpha == 0 ? 0 : 255), red, green, blue};
      }
      controller2->put_DefaultBackgroundColor(color);
    }
  }
}

// The browser's keys do nothing; editing and movement keys stay the page's.
void attach_keys(HostState& state) {
  const bool zoom_keys = state.options.zoom_hotkeys;
  EventRegistrationToken token{};
  state.controller->add_AcceleratorKeyPressed(
      callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [zoom_keys](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
            if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
              return;
            }
            const KeyPress press{key, (GetKeyState(VK_CONTROL) & 0x8000) != 0,
                                 (GetKeyState(VK_SHIFT) & 0x8000) != 0,
                                 (GetKeyState(VK_MENU) & 0x8000) != 0};
            if (is_browser_key(press, zoom_keys)) {
              args->put_Handled(TRUE);
              return;
            }
            // Allowed zoom keys, which the setting above turned off with the others.
            ComPtr<ICoreWebView2AcceleratorKeyPressedEventArgs2> args2;
            if (is_zoom_key(press) &&
                SUCCEEDED(args->QueryInterface(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                               reinterpret_cast<void**>(args2.GetAddressOf())))) {
              args2->put_IsBrowserAcceleratorKeyEnabled(TRUE);
            }
          })
          .Get(),
      &token);
}

// The application's origin is answered from the asset server: its documents on every web view,
// its workers on one web view per profile (where the runtime can tell them apart, 122 on; the
// older filter sees the top document and same-origin frames only).
void attach_assets(HostState& state, std::uint64_t generation) {
  const std::wstring filter = app_request_filter(state.setup.origin);
  ComPtr<ICoreWebView2_22> webview22;
  if (SUCCEEDED(query(state.webview, IID_ICoreWebView2_22, webview22))) {
    auto kinds = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    if (state.serves_workers || profiles_with_worker_filter().insert(state.profile).second) {
      state.serves_workers = true;
      kinds = kinds | COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER |
              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    }
    webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, kinds);
  } else {
    state.webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  state.webview->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            HostState* self = current(weak, generation);
            if (self == nullptr || !self->environment) return;
            ComPtr<ICoreWebView2WebResourceRequest> request;
            LPWSTR raw = nullptr;
            if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&raw))) return;
            const std::string url = take_engine_string(raw);
            AssetResponse answer{
                .status = 404, .content_type = "text/plain", .headers = {}, .body = {}};
            if (self->setup.serve) answer = self->setup.serve(url);
            ComPtr<IStream> body;
            body.Attach(SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                          UINT(answer.body.size())));
            if (!body) return;
            const std::wstring headers = response_headers(answer);
            const std::wstring reason(reason_phrase(answer.status));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(self->environment->CreateWebResourceResponse(
                    body.Get(), answer.status, reason.c_str(), headers.c_str(), &response))) {
              args->put_Response(response.Get());
            }
          })
          .Get(),
      &token);
}

// Every init script is in place: the first page may load. Scripts evaluated meanwhile wait for
// its navigation to start (host_bridge.cpp), since before then they would run in the empty
// document that the web view starts with.
void navigate(HostState& state) {
  const std::wstring url = widen(state.setup.url);
  if (const HRESULT result = state.webview->Navigate(url.c_str()); FAILED(result)) {
    fail(state, "The web view could not load " + state.setup.url, result);
  }
}

void add_init_scripts(HostState& state, std::uint64_t generation) {
  std::vector<std::string_view> scripts{scripts::webview2_ipc_bootstrap_script()};
  for (const std::string& script : state.setup.init_scripts) scripts.push_back(script);
  state.scripts_pending = scripts.size();
  const Weak weak = state.weak_from_this();
  for (const std::string_view script : scripts) {
    const HRESULT result = state.webview->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [weak, generation](HRESULT added, LPCWSTR) {
              HostState* self = current(weak, generation);
              if (self == nullptr) return;
              if (FAILED(added)) {
                fail(*self, "An init script could not be added to the web view", added);
                return;
              }
              if (--self->scripts_pending == 0) navigate(*self);
            })
            .Get());
    if (FAILED(result)) {
      fail(state, "An init script could not be added to the web view", result);
      return;
    }
  }
}

void attach_controller(HostState& state, ICoreWebView2Controller* controller) {
  const std::uint64_t generation = state.generation;
  state.controller = controller;
  if (FAILED(controller->get_CoreWebView2(&state.webview)) || !state.webview) {
    fail(state, "The web view could not be created", E_FAIL);
    return;
  }
  state.creation_tries = 0;
  apply_bounds(state);
  if (state.focus_wanted) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  apply_settings(state);
  attach_keys(state);
  attach_assets(state, generation);
  attach_bridge(state);
  attach_requests(state);
  attach_recovery(state);
  if (state.closed) return;
  add_init_scripts(state, generation);
}

// A failed creation is tried again from a new environment, as the engine's documentation advises
// (an update of the runtime may have removed the one the last environment used), except when the
// user data folder is in use with other options, or the window has gone.
constexpr int kCreationTries = 3;

bool may_try_again(HostState& state, HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || result == E_ABORT) return false;
  if (++state.creation_tries >= kCreationTries) return false;
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  return backend::post([weak, generation] {
    if (HostState* self = current(weak, generation)) {
      release_engine(*self);
      create_environment(*self);
    }
  });
}

void create_controller(HostState& state, ICoreWebView2Environment* environment) {
  state.environment = environment;
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  auto created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak, generation](HRESULT made, ICoreWebView2Controller* controller) {
        auto alive = weak.lock();
        if (!alive) return;
        if (alive->closed || alive->generation != generation) {
          // Destroyed or replaced while the engine made it: nothing will ever show it.
          if (controller != nullptr) controller->Close();
          return;
        }
        if (FAILED(made) || controller == nullptr) {
          const HRESULT result = FAILED(made) ? made : E_FAIL;
          if (!may_try_again(*alive, result)) {
            fail(*alive, "The web view could not be created", result);
          }
          return;
        }
        attach_controller(*alive, controller);
      });
  HRESULT result = S_OK;
  if (state.setup.ephemeral) {
    // Keeping nothing needs the private mode of runtime 101 on; rather no window than one that
    // keeps what it was asked not to.
    ComPtr<ICoreWebView2Environment10> environment10;
    ComPtr<ICoreWebView2ControllerOptions> options;
    if (FAILED(query(state.environment, IID_ICoreWebView2Environment10, environment10)) ||
        FAILED(environment10->CreateCoreWebView2ControllerOptions(&options)) ||
        FAILED(options->put_IsInPrivateModeEnabled(TRUE))) {
      fail(state, "This WebView2 runtime cannot keep a web view's browsing data private",
           E_NOINTERFACE);
      return;
    }
    result = environment10->CreateCoreWebView2ControllerWithOptions(state.parent, options.Get(),
                                                                    created.Get());
  } else {
    result = state.environment->CreateCoreWebView2Controller(state.parent, created.Get());
  }
  if (FAILED(result) && !may_try_again(state, result)) {
    fail(state, "The web view could not be created", result);
  }
}

}  // namespace

void create_environment(HostState& state) {
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak, generation](HRESULT made, ICoreWebView2Environment* environment) {
        HostState* self = current(weak, generation);
        if (self == nullptr) return;
        if (FAILED(made) || environment == nullptr) {
          fail(*self, "The WebView2 environment could not be created",
               FAILED(made) ? made : E_FAIL);
          return;
        }
        create_controller(*self, environment);
      });
  const std::wstring data = user_data_folder(state.setup);
  const HRESULT result = state.loader.create_environment(
      nullptr, data.empty() ? nullptr : data.c_str(), nullptr, created.Get());
  if (FAILED(result)) fail(state, "The WebView2 environment could not be created", result);
}

void release_engine(HostState& state) {
  ++state.generation;
  state.channels.clear();
  state.scripts_pending = 0;
  state.navigation_started = false;
  if (state.controller) state.controller->Close();
  state.controller.Reset();
  state.webview.Reset();
  state.environment.Reset();
}

Result<std::unique_ptr<WebviewHost>> create_webview_host(
    HWND parent, backend::WebviewId id, backend::WebviewSetup setup, WebviewOptions options,
    std::function<void(std::string error)> on_failed) {
  if (!backend::is_loop_thread()) return err("web views are made on the event-loop thread");
  auto loader = executable_webview2_loader();
  if (!loader) return Err(std::move(loader).error());
  // The engine's objects are apartment-threaded: they live on this (the loop's) thread.
  if (const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result)) {
    return err("The web view needs a single-threaded COM apartment on the event-loop thread: " +
               describe_webview2_error(result));
  }

  auto host = std::make_unique<WebviewHost>();
  HostState& state = *host->state;
  state.id = id;
  state.parent = parent;
  state.setup = std::move(setup);
  state.options = std::move(options);
  state.on_failed = std::move(on_failed);
  state.loader = loader.value();
  state.profile = user_data_folder(state.setup) + (state.setup.ephemeral ? L"|private" : L"");

  // A synchronous failure of the first environment is the caller's to report.
  const auto report = std::exchange(state.on_failed, nullptr);
  std::string first_error;
  state.on_failed = [&first_error](std::string error) { first_error = std::move(error); };
  create_environment(state);
  state.on_failed = report;
  if (state.closed) return err(first_error);
  return host;
}

void resize_webview_host(WebviewHost& host, const RECT& client_bounds) {
  HostState& state = *host.state;
  state.bounds = client_bounds;
  if (state.controller && !state.closed) apply_bounds(state);
}

void show_webview_host(WebviewHost& host, bool shown) {
  HostState& state = *host.state;
  state.shown = shown;
  if (state.controller && !state.closed) state.controller->put_IsVisible(shown ? TRUE : FALSE);
}

void webview_host_moved(WebviewHost& host) {
  HostState& state = *host.state;
  if (state.controller && !state.closed) state.controller->NotifyParentWindowPositionChanged();
}

void eval_in_webview_host(WebviewHost& host, std::string script) {
  HostState& state = *host.state;
  if (state.closed) return;
  if (!state.navigation_started || !state.webview) {
    state.queued_scripts.push_back(std::move(script));
    return;
  }
  state.webview->ExecuteScript(widen(script).c_str(), nullptr);
}

void deliver_event_in_webview_host(WebviewHost& host, const std::string& document,
                                   const backend::EventDelivery& delivery) {
  HostState& state = *host.state;
  if (state.closed) return;
  // "<channel>:<document's name>", as the channel named it in the document's calls.
  const std::size_t colon = document.find(':');
  std::uint64_t key = 0;
  bool named = colon != std::string::npos && colon > 0;
  for (std::size_t i = 0; named && i < colon; ++i) {
    named = document[i] >= '0' && document[i] <= '9';
    key = key * 10 + std::uint64_t(document[i] - '0');
  }
  const auto found = named ? state.channels.find(key) : state.channels.end();
  if (found == state.channels.end() || found->second.tokens.document().empty() ||
      found->second.tokens.document() != std::string_view(document).substr(colon + 1)) {
    // That document has left its frame, or its frame has gone.
    if (state.setup.on_document_gone) state.setup.on_document_gone(document);
    return;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listeners;
  for (const auto& listener : delivery.listeners)
    listeners.emplace_back(listener.handler, listener.id);
  post_to(state, key,
          event_message(found->second.tokens.last_token(), delivery.event, listeners,
                        delivery.payload ? std::string_view(*delivery.payload) : "null"));
}

void focus_webview_host(WebviewHost& host) {
  HostState& state = *host.state;
  if (state.controller && !state.closed) {
    state.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  } else {
    state.focus_wanted = true;
  }
}

void destroy_webview_host(std::unique_ptr<WebviewHost> host) {
  if (!host) return;
  HostState& state = *host->state;
  if (state.serves_workers) profiles_with_worker_filter().erase(state.profile);
  release_engine(state);
  state.closed = true;
  // The handlers hold the state weakly: whatever the engine still delivers finds nothing.
}

}  // namespace trellis::win32

namespace trellis::backend {

std::string_view app_origin() { return win32::kWebview2AppOrigin; }

}  // namespace trellis::backend

void std::default_delete<trellis::win32::WebviewHost>::operator()(
    trellis::win32::WebviewHost* host) const {
  delete host;
}
