// The engine's processes failing after the set-up, recovered as the engine's documentation
// advises: the page is loaded again after its renderer (or a frame's) has gone, the web view is
// made anew after the browser process has gone; a few times within a while, then standard error
// says that the web view is given up.
#include <windows.h>

#include <string>

#include "host_state.hpp"

namespace trellis::win32 {
namespace {

const char* describe(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "the WebView2 browser process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "the page's WebView2 renderer process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return "a frame's WebView2 renderer process ended";
    default:
      return "a WebView2 process failed";
  }
}

void recover(HostState& state, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const std::string what = describe(kind);
  if (!state.recovery.take(GetTickCount64())) {
    report_engine_failure(what + " again: the page is not loaded any more (" +
                          std::to_string(RecoveryBudget::kTries) + " tries within " +
                          std::to_string(RecoveryBudget::kWindowMs / 1000) + " s)");
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The web view is closed for good: everything is made again, the page loads anew, and
    // nothing of the documents that were there (their tokens, their replies) carries over.
    report_engine_failure(what + ": the web view is made anew");
    release_engine(state);
    create_environment(state);
    return;
  }
  // The renderer is replaced by one that shows an error page: the page loads again, and with it
  // the title bar and the frames.
  report_engine_failure(what + ": the page is loaded again");
  if (state.webview) state.webview->Reload();
}

}  // namespace

void attach_recovery(HostState& state) {
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  EventRegistrationToken token{};
  state.webview->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (current(weak, generation) == nullptr || FAILED(args->get_ProcessFailedKind(&kind)))
              return;
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
              case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
                break;
              default:
                // Unresponsive renderers come back by themselves or not at all; the other
                // processes the engine starts again itself.
                return;
            }
            // Not inside the engine's callback: closing and making web views is the loop's.
            backend::post([weak, generation, kind] {
              if (HostState* self = current(weak, generation)) recover(*self, kind);
            });
          })
          .Get(),
      &token);
}

}  // namespace trellis::win32
