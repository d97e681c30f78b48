// The WebView2 host: environment and controller inside the parent window, the application's own
// origin answered from the asset server, the init scripts, and the command bridge's channels (the
// top document and each child frame that the engine reports).
#include <windows.h>
// <windows.h> first: the COM and shell headers need its types.
#include <objidl.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "bridge_channel.hpp"
#include "loader.hpp"
#include "trellis/scripts.hpp"
#include "web_resources.hpp"
#include "webview2_host.hpp"
#include "wide_text.hpp"

using Microsoft::WRL::ComPtr;

namespace trellis::win32 {
namespace {

// A hand-written COM handler (the SDK's WRL helpers need headers that mingw-w64 does not have):
// Invoke runs `body` under the backend's guard, so nothing it throws reaches the engine.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

// COM interfaces have no virtual destructor by design: an object ends through its own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Interface, class Owner, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public Interface {
 public:
  Callback(const IID& iid, std::function<void(Args...)> body) : iid_(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    guard([&] { body_(args...); });
    return S_OK;
  }

 private:
  ~Callback() = default;

  const IID& iid_;
  std::function<void(Args...)> body_;
  std::atomic<ULONG> count_{1};
};
#pragma GCC diagnostic pop

template <class Interface, class Body>
ComPtr<Interface> callback(const IID& iid, Body body) {
  ComPtr<Interface> made;
  made.Attach(new Callback<Interface>(iid, std::move(body)));
  return made;
}

// The SDK's header declares no __uuidof for its interfaces under mingw-w64: ask by IID.
template <class From, class To>
HRESULT query(const ComPtr<From>& from, const IID& iid, ComPtr<To>& to) {
  return from->QueryInterface(iid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
}

// The top document's channel is number 0; child frames get the following numbers.
constexpr std::uint64_t kTopChannel = 0;

struct Channel {
  FrameChannel tokens;
  ComPtr<ICoreWebView2Frame2> frame;  // null for the top document
};

}  // namespace

struct HostState : std::enable_shared_from_this<HostState> {
  backend::WebviewId id = 0;
  HWND parent = nullptr;
  backend::WebviewSetup setup;
  std::function<void(std::string)> on_failed;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::map<std::uint64_t, Channel> channels;
  std::uint64_t next_channel = kTopChannel + 1;

  // What arrived before the web view could take it.
  std::optional<RECT> bounds;
  std::vector<std::string> queued_scripts;
  bool focus_wanted = false;

  std::size_t scripts_pending = 0;
  bool navigated = false;
  bool closed = false;
};

class WebviewHost {
 public:
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
};

namespace {

using Weak = std::weak_ptr<HostState>;

void fail(HostState& state, const std::string& what, HRESULT result) {
  if (state.closed) return;
  state.closed = true;
  if (state.controller) state.controller->Close();
  if (state.on_failed) state.on_failed(what + ": " + describe_webview2_error(result));
}

void post_to(HostState& state, std::uint64_t key, const std::string& json) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end() || state.closed) return;
  const std::wstring text = widen(json);
  if (found->second.frame) {
    found->second.frame->PostWebMessageAsJson(text.c_str());
  } else if (state.webview) {
    state.webview->PostWebMessageAsJson(text.c_str());
  }
}

// The reply channel of one call: the answer goes back on the channel that the call came in on,
// from the loop thread, and a call dropped without one is answered all the same.
class PendingReply {
 public:
  PendingReply(Weak state, std::uint64_t key, std::string token, std::uint64_t id)
      : state_(std::move(state)), key_(key), token_(std::move(token)), id_(id) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(false, R"("the call was dropped without an answer")"); }

  void answer(bool ok, std::string json) {
    if (answered_.exchange(true)) return;
    auto deliver = [state = state_, key = key_, message = reply_message(token_, id_, ok, json)] {
      // A web view or frame that has gone has no document left to answer.
      if (auto alive = state.lock()) post_to(*alive, key, message);
    };
    if (backend::is_loop_thread()) {
      deliver();
    } else {
      backend::post(std::move(deliver));
    }
  }

 private:
  Weak state_;
  std::uint64_t key_;
  std::string token_;
  std::uint64_t id_;
  std::atomic<bool> answered_{false};
};

// One message on channel `key`. The caller's URL is the engine's record of the sending document;
// the token only tells whether that document is still its frame's current one.
void receive_message(HostState& state, std::uint64_t key,
                     ICoreWebView2WebMessageReceivedEventArgs* args) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end() || state.closed) return;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return;
  const auto message = parse_page_message(take_engine_string(raw));
  if (!message) return;
  Channel& channel = found->second;
  if (message->kind == PageMessage::Kind::hello) {
    post_to(state, key, token_message(channel.tokens.token_for_hello()));
    return;
  }
  if (!channel.tokens.admits(message->token)) {
    post_to(state, key, stale_message(message->token, message->id));
    return;
  }
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) return;
  backend::IpcRequest request;
  request.frame_url = take_engine_string(source);
  request.command = message->command;
  request.payload = message->payload;
  request.headers = message->headers;
  request.document = std::to_string(key) + ":" + channel.tokens.document();
  auto pending =
      std::make_shared<PendingReply>(state.weak_from_this(), key, message->token, message->id);
  request.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  if (!state.setup.on_ipc) {
    pending->answer(false, R"("the web view takes no commands")");
    return;
  }
  state.setup.on_ipc(std::move(request));
}

// Answers a request to the application's own origin from the asset server.
void serve_request(HostState& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (state.closed || !state.environment) return;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&raw))) return;
  const std::string url = take_engine_string(raw);
  AssetResponse answer{.status = 404, .content_type = "text/plain", .headers = {}, .body = {}};
  if (state.setup.serve) answer = state.setup.serve(url);
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                UINT(answer.body.size())));
  if (!body) return;
  const std::wstring headers = response_headers(answer);
  const std::wstring reason(reason_phrase(answer.status));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(state.environment->CreateWebResourceResponse(
          body.Get(), answer.status, reason.c_str(), headers.c_str(), &response))) {
    args->put_Response(response.Get());
  }
}

// The start of a navigation in channel `key`'s frame: its document may be on its way out.
void navigation_started(HostState& state, std::uint64_t key) {
  if (const auto found = state.channels.find(key); found != state.channels.end()) {
    found->second.tokens.navigation_started();
  }
}

// A new document in channel `key`'s frame, or the frame's end: the document that was there is
// gone for the runtime.
void document_changed(HostState& state, std::uint64_t key) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end()) return;
  const std::string left = found->second.tokens.document_changed();
  if (!left.empty() && state.setup.on_document_gone) {
    state.setup.on_document_gone(std::to_string(key) + ":" + left);
  }
}

// A child frame: a channel of its own where the runtime has the frame messaging of runtime 98;
// without it the frame's documents get no bridge (the bootstrap finds no channel there).
void add_frame(HostState& state, ICoreWebView2FrameCreatedEventArgs* args) {
  ComPtr<ICoreWebView2Frame> frame;
  ComPtr<ICoreWebView2Frame2> frame2;
  if (FAILED(args->get_Frame(&frame)) || FAILED(query(frame, IID_ICoreWebView2Frame2, frame2)))
    return;
  const std::uint64_t key = state.next_channel++;
  state.channels.emplace(key, Channel{FrameChannel(), frame2});
  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  frame2->add_WebMessageReceived(
      callback<ICoreWebView2FrameWebMessageReceivedEventHandler>(
          IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
          [weak, key](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* message) {
            if (auto alive = weak.lock()) receive_message(*alive, key, message);
          })
          .Get(),
      &token);
  frame2->add_NavigationStarting(
      callback<ICoreWebView2FrameNavigationStartingEventHandler>(
          IID_ICoreWebView2FrameNavigationStartingEventHandler,
          [weak, key](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs*) {
            if (auto alive = weak.lock()) navigation_started(*alive, key);
          })
          .Get(),
      &token);
  frame2->add_ContentLoading(
      callback<ICoreWebView2FrameContentLoadingEventHandler>(
          IID_ICoreWebView2FrameContentLoadingEventHandler,
          [weak, key](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) {
            if (auto alive = weak.lock()) document_changed(*alive, key);
          })
          .Get(),
      &token);
  frame->add_Destroyed(callback<ICoreWebView2FrameDestroyedEventHandler>(
                           IID_ICoreWebView2FrameDestroyedEventHandler,
                           [weak, key](ICoreWebView2Frame*, IUnknown*) {
                             if (auto alive = weak.lock()) {
                               document_changed(*alive, key);
                               alive->channels.erase(key);
                             }
                           })
                           .Get(),
                       &token);
}

void apply_bounds(HostState& state) {
  RECT bounds{};
  if (state.bounds) {
    bounds = *state.bounds;
  } else {
    GetClientRect(state.parent, &bounds);
  }
  state.controller->put_Bounds(bounds);
  // A minimised parent has an empty client area; the engine then stops drawing.
  state.controller->put_IsVisible(bounds.right > bounds.left && bounds.bottom > bounds.top);
}

// Every init script is in place: the first page may load, and what waited for it goes out.
void navigate(HostState& state) {
  state.navigated = true;
  const std::wstring url = widen(state.setup.url);
  if (const HRESULT result = state.webview->Navigate(url.c_str()); FAILED(result)) {
    fail(state, "The web view could not load " + state.setup.url, result);
    return;
  }
  for (const std::string& script : std::exchange(state.queued_scripts, {})) {
    state.webview->ExecuteScript(widen(script).c_str(), nullptr);
  }
}

void add_init_scripts(HostState& state) {
  std::vector<std::string_view> scripts{scripts::webview2_ipc_bootstrap_script()};
  for (const std::string& script : state.setup.init_scripts) scripts.push_back(script);
  state.scripts_pending = scripts.size();
  const Weak weak = state.weak_from_this();
  for (const std::string_view script : scripts) {
    const HRESULT result = state.webview->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [weak](HRESULT added, LPCWSTR) {
              auto alive = weak.lock();
              if (!alive || alive->closed) return;
              if (FAILED(added)) {
                fail(*alive, "An init script could not be added to the web view", added);
                return;
              }
              if (--alive->scripts_pending == 0) navigate(*alive);
            })
            .Get());
    if (FAILED(result)) {
      fail(state, "An init script could not be added to the web view", result);
      return;
    }
  }
}

void attach_controller(HostState& state, ICoreWebView2Controller* controller) {
  state.controller = controller;
  if (FAILED(controller->get_CoreWebView2(&state.webview))) {
    fail(state, "The web view could not be created", E_FAIL);
    return;
  }
  apply_bounds(state);
  if (state.focus_wanted) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(state.webview->get_Settings(&settings))) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
  }

  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  // Every request to the origin, from every kind of source where the runtime can filter by it
  // (122 on); the older filter sees the top document and same-origin frames only.
  const std::wstring filter = app_request_filter(state.setup.origin);
  ComPtr<ICoreWebView2_22> webview22;
  if (SUCCEEDED(query(state.webview, IID_ICoreWebView2_22, webview22))) {
    webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    state.webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  state.webview->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto alive = weak.lock()) serve_request(*alive, args);
          })
          .Get(),
      &token);

  state.channels.emplace(kTopChannel, Channel{FrameChannel(), nullptr});
  state.webview->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto alive = weak.lock()) receive_message(*alive, kTopChannel, args);
          })
          .Get(),
      &token);
  state.webview->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
            if (auto alive = weak.lock()) navigation_started(*alive, kTopChannel);
          })
          .Get(),
      &token);
  state.webview->add_ContentLoading(
      callback<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (auto alive = weak.lock()) document_changed(*alive, kTopChannel);
          })
          .Get(),
      &token);
  ComPtr<ICoreWebView2_4> webview4;
  if (SUCCEEDED(query(state.webview, IID_ICoreWebView2_4, webview4))) {
    webview4->add_FrameCreated(
        callback<ICoreWebView2FrameCreatedEventHandler>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
              if (auto alive = weak.lock(); alive && !alive->closed) add_frame(*alive, args);
            })
            .Get(),
        &token);
  }
  add_init_scripts(state);
}

void create_controller(HostState& state, ICoreWebView2Environment* environment) {
  state.environment = environment;
  const Weak weak = state.weak_from_this();
  auto created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak](HRESULT made, ICoreWebView2Controller* controller) {
        auto alive = weak.lock();
        if (!alive) return;
        if (alive->closed) {
          // Destroyed while the engine made it: nothing will ever show it.
          if (controller != nullptr) controller->Close();
          return;
        }
        if (FAILED(made) || controller == nullptr) {
          fail(*alive, "The web view could not be created", FAILED(made) ? made : E_FAIL);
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
  if (FAILED(result)) fail(state, "The web view could not be created", result);
}

}  // namespace

Result<std::unique_ptr<WebviewHost>> create_webview_host(
    HWND parent, backend::WebviewId id, backend::WebviewSetup setup,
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
  state.on_failed = std::move(on_failed);

  const Weak weak = host->state;
  auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak](HRESULT made, ICoreWebView2Environment* environment) {
        auto alive = weak.lock();
        if (!alive || alive->closed) return;
        if (FAILED(made) || environment == nullptr) {
          fail(*alive, "The WebView2 environment could not be created",
               FAILED(made) ? made : E_FAIL);
          return;
        }
        create_controller(*alive, environment);
      });
  const std::wstring data = user_data_folder(state.setup);
  const HRESULT result = loader.value().create_environment(
      nullptr, data.empty() ? nullptr : data.c_str(), nullptr, created.Get());
  if (FAILED(result)) {
    state.closed = true;
    return err(describe_webview2_error(result));
  }
  return host;
}

void resize_webview_host(WebviewHost& host, const RECT& client_bounds) {
  HostState& state = *host.state;
  state.bounds = client_bounds;
  if (state.controller && !state.closed) apply_bounds(state);
}

void eval_in_webview_host(WebviewHost& host, std::string script) {
  HostState& state = *host.state;
  if (state.closed) return;
  if (!state.navigated) {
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
  if (found == state.channels.end() ||
      found->second.tokens.document() != std::string_view(document).substr(colon + 1) ||
      found->second.tokens.document().empty()) {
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
  state.closed = true;
  state.channels.clear();
  if (state.controller) state.controller->Close();
  state.controller.Reset();
  state.webview.Reset();
  state.environment.Reset();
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
