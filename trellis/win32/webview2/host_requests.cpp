// What pages ask of the browser around them, answered for a program with one window: requests for
// a new window (never a second window; an admitted URL goes to the system's handler), frames of the
// application's own origin (not loaded: its page is the window's top document only), downloads
// (never over an existing file, nothing left of a failed one, the engine's download list shows
// where each went), and permissions (clipboard reading for a child frame that its parent allows
// it, for that frame's document; nothing else).
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "downloads.hpp"
#include "host_state.hpp"
#include "runtime/runtime.hpp"
#include "trellis/url.hpp"
#include "wide_text.hpp"

namespace trellis::win32 {
namespace {

// window.open, a link or form aimed at a new window, a middle click, the context menu's "open in
// new window": no window of the engine's opens. A URL that the opener's scope admits goes to the
// system's handler, from the loop (it may pump messages), when a person asked for it: the engine
// blocks no pop-ups of its own, so a page's script alone opens nothing outside either.
void attach_new_windows(HostState& state, std::uint64_t generation) {
  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  state.webview->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            HostState* self = current(weak, generation);
            if (self == nullptr) return;
            LPWSTR raw = nullptr;
            BOOL by_user = FALSE;
            if (FAILED(args->get_Uri(&raw))) return;
            const std::string url = take_engine_string(raw);
            if (FAILED(args->get_IsUserInitiated(&by_user)) || !by_user) return;
            if (!self->setup.admits_new_window || !self->setup.open_new_window ||
                !self->setup.admits_new_window(url)) {
              return;
            }
            backend::post([weak, generation, url] {
              if (HostState* later = current(weak, generation)) later->setup.open_new_window(url);
            });
          })
          .Get(),
      &token);
}

// A child frame never loads a page of the application's own origin, wherever it sits: another
// page could frame the application's page to steer its buttons.
void attach_frame_navigations(HostState& state, std::uint64_t generation) {
  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  state.webview->add_FrameNavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            HostState* self = current(weak, generation);
            if (self == nullptr) return;
            LPWSTR raw = nullptr;
            if (FAILED(args->get_Uri(&raw))) return;
            if (detail::is_page_of_origin(take_engine_string(raw), self->setup.origin)) {
              args->put_Cancel(TRUE);
            }
          })
          .Get(),
      &token);
}

bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runtime 92 on. The engine's own download list (its default dialog) stays, and shows each file
// where it went; the path is the engine's suggestion unless a file or another download has it.
void attach_downloads(HostState& state, std::uint64_t generation) {
  ComPtr<ICoreWebView2_4> webview4;
  if (FAILED(query(state.webview, IID_ICoreWebView2_4, webview4))) return;
  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  webview4->add_DownloadStarting(
      callback<ICoreWebView2DownloadStartingEventHandler>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            HostState* self = current(weak, generation);
            ComPtr<ICoreWebView2DownloadOperation> download;
            LPWSTR raw = nullptr;
            if (self == nullptr || FAILED(args->get_DownloadOperation(&download)) ||
                FAILED(args->get_ResultFilePath(&raw))) {
              args->put_Cancel(TRUE);
              return;
            }
            const std::wstring suggested = widen(take_engine_string(raw));
            const std::wstring path =
                free_download_path(suggested, [self](const std::wstring& candidate) {
                  return self->downloads.count(candidate) != 0 || path_exists(candidate);
                });
            // The engine writes over a path it is given; it is given only a free one.
            if (path.empty() || FAILED(args->put_ResultFilePath(path.c_str()))) {
              args->put_Cancel(TRUE);
              return;
            }
            self->downloads.insert(path);
            EventRegistrationToken changed{};
            download->add_StateChanged(
                callback<ICoreWebView2StateChangedEventHandler>(
                    IID_ICoreWebView2StateChangedEventHandler,
                    [weak, generation, path](ICoreWebView2DownloadOperation* operation, IUnknown*) {
                      COREWEBVIEW2_DOWNLOAD_STATE now{};
                      COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason{};
                      if (FAILED(operation->get_State(&now))) return;
                      if (now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
                      if (now == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                        if (SUCCEEDED(operation->get_InterruptReason(&reason)) &&
                            reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED) {
                          return;
                        }
                        // The path was free when the download took it: what is there is the
                        // download's own, and a failed or cancelled download leaves nothing.
                        DeleteFileW(path.c_str());
                      }
                      if (auto alive = weak.lock(); alive && alive->generation == generation) {
                        alive->downloads.erase(path);
                      }
                    })
                    .Get(),
                &changed);
          })
          .Get(),
      &token);
}

// Whether the permission's state may stay in the engine's profile only for this request
// (runtime 106 on): a grant must not outlive the document it was made for.
bool keep_for_this_request_only(ICoreWebView2PermissionRequestedEventArgs* args) {
  ComPtr<ICoreWebView2PermissionRequestedEventArgs3> args3;
  return SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                        reinterpret_cast<void**>(args3.GetAddressOf()))) &&
         SUCCEEDED(args3->put_SavesInProfile(FALSE));
}

void deny(ICoreWebView2PermissionRequestedEventArgs* args) {
  keep_for_this_request_only(args);
  args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// Every permission that reaches the web view itself is refused: notifications, the microphone,
// the camera, the location and the rest. A child frame's clipboard reading is answered on the
// frame (attach_frame_requests) before it gets here.
void attach_permissions(HostState& state, std::uint64_t generation) {
  const Weak weak = state.weak_from_this();
  EventRegistrationToken token{};
  state.webview->add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) { deny(args); })
          .Get(),
      &token);
  (void)generation;
}

std::string origin_of(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return {};
  return parsed.value().origin();
}

}  // namespace

void attach_requests(HostState& state) {
  const std::uint64_t generation = state.generation;
  attach_new_windows(state, generation);
  attach_frame_navigations(state, generation);
  attach_downloads(state, generation);
  attach_permissions(state, generation);
}

// Clipboard reading, for a first-level frame of the application's own page (runtime 100 on). The
// engine asks only once the document's permissions policy allows it, that is when the frame's
// `allow` attribute grants it; the answer is for the frame's current document alone (its origin,
// not kept in the profile), and every other kind is refused.
void attach_frame_requests(HostState& state, std::uint64_t key, ICoreWebView2Frame* frame) {
  ComPtr<ICoreWebView2Frame3> frame3;
  if (FAILED(frame->QueryInterface(IID_ICoreWebView2Frame3,
                                   reinterpret_cast<void**>(frame3.GetAddressOf())))) {
    return;
  }
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  EventRegistrationToken token{};
  frame3->add_PermissionRequested(
      callback<ICoreWebView2FramePermissionRequestedEventHandler>(
          IID_ICoreWebView2FramePermissionRequestedEventHandler,
          [weak, generation, key](ICoreWebView2Frame*,
                                  ICoreWebView2PermissionRequestedEventArgs2* args) {
            args->put_Handled(TRUE);
            HostState* self = current(weak, generation);
            COREWEBVIEW2_PERMISSION_KIND kind{};
            LPWSTR raw = nullptr;
            if (self == nullptr || FAILED(args->get_PermissionKind(&kind)) ||
                kind != COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ ||
                FAILED(args->get_Uri(&raw))) {
              deny(args);
              return;
            }
            const std::string requester = origin_of(take_engine_string(raw));
            const auto channel = self->channels.find(key);
            const auto top = self->channels.find(kTopChannel);
            const bool granted =
                channel != self->channels.end() && top != self->channels.end() &&
                detail::is_page_of_origin(top->second.url, self->setup.origin) &&
                !channel->second.tokens.opaque() && !requester.empty() && requester != "null" &&
                requester == origin_of(channel->second.url) && keep_for_this_request_only(args);
            if (!granted) {
              deny(args);
              return;
            }
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
          })
          .Get(),
      &token);
}

}  // namespace trellis::win32
