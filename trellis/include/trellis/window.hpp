// Handles of the application's windows and web views, and the window requests made through them.
// A handle names a window; it does not keep the native window alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "trellis/event.hpp"
#include "trellis/json.hpp"
#include "trellis/result.hpp"

namespace trellis {

namespace detail {
class Runtime;
}
struct CommandItem;

// How a window request failed to reach the event loop, or its answer failed to come back.
struct RuntimeError {
  enum class Kind { FailedToSendMessage, FailedToReceiveMessage };
  Kind kind;

  // "failed to send message to the webview" or "failed to receive message from webview".
  std::string_view message() const;
  // "runtime error: " followed by message().
  std::string display() const;

  friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
};

// One web view of the application: its own label and the label of the window that holds it.
class Webview {
 public:
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }

  // Runs `script` in the web view's main frame, on the event loop (posted from other threads).
  void eval(std::string script) const;

 private:
  friend class detail::Runtime;
  friend class WebviewWindow;
  Webview(std::shared_ptr<detail::Runtime> runtime, std::uint64_t window_id,
          std::uint64_t webview_id, std::string label, std::string window_label);

  std::shared_ptr<detail::Runtime> runtime_;
  std::uint64_t window_id_ = 0;
  std::uint64_t webview_id_ = 0;
  std::string label_;
  std::string window_label_;
};

// A window together with its web view. Requests follow one delivery rule: on the event-loop
// thread they are carried out before the call returns (close excepted: it is always posted and
// carried out once the caller has returned to the loop); on any other thread they are posted to
// the loop, and a refused post fails with FailedToSendMessage. A request for a window that no
// longer exists changes nothing; is_maximized then fails with FailedToReceiveMessage.
class WebviewWindow {
 public:
  const std::string& label() const { return webview_.window_label(); }
  const Webview& webview() const { return webview_; }

  Result<void, RuntimeError> minimize() const;
  Result<void, RuntimeError> maximize() const;
  Result<void, RuntimeError> unmaximize() const;
  Result<bool, RuntimeError> is_maximized() const;
  Result<void, RuntimeError> start_dragging() const;
  Result<void, RuntimeError> close() const;

  // The window that holds the web view of the command's caller, when that web view is the
  // window's only kind of web view (all of its web views bear the window's label); otherwise the
  // JSON string "current webview is not a WebviewWindow".
  static Result<WebviewWindow, Json> from_command(const CommandItem& item);

 private:
  friend class detail::Runtime;
  explicit WebviewWindow(Webview webview) : webview_(std::move(webview)) {}

  Webview webview_;
};

}  // namespace trellis
