// Window and web-view handles: each request goes to the runtime, which applies the delivery rule.
#include "trellis/window.hpp"

#include "runtime/runtime.hpp"

namespace trellis {

// Maps each error kind to a fixed text; a kind value outside the two listed cases falls out of the
// switch to the generic text below.
std::string_view RuntimeError::message() const {
  switch (kind) {
    case Kind::FailedToSendMessage:
      return "failed to send message to the webview";
    case Kind::FailedToReceiveMessage:
      return "failed to receive message from webview";
  }
  return "unknown runtime error";
}

// Prefixes the kind's text, giving for example "runtime error: failed to send message to the
// webview".
std::string RuntimeError::display() const { return "runtime error: " + std::string(message()); }

Webview::Webview(std::shared_ptr<detail::Runtime> runtime, std::uint64_t window_id,
                 std::uint64_t webview_id, std::string label, std::string window_label)
    : runtime_(std::move(runtime)),
      window_id_(window_id),
      webview_id_(webview_id),
      label_(std::move(label)),
      window_label_(std::move(window_label)) {}

// Copies only the web view id into the task, so the task does not hold the handle.
// Runtime::on_loop runs it at once on the loop thread and posts it from any other thread; whether
// it was refused is not reported to the caller.
void Webview::eval(std::string script) const {
  const backend::WebviewId id = webview_id_;
  runtime_->on_loop(
      [id, script = std::move(script)]() mutable { backend::eval(id, std::move(script)); });
}

// Each window request passes only the window id and an operation to Runtime::request, which
// applies the delivery rule and reports send or receive failures as RuntimeError.
Result<void, RuntimeError> WebviewWindow::minimize() const {
  return webview_.runtime_->request(webview_.window_id_, detail::WindowOp::Minimize);
}
Result<void, RuntimeError> WebviewWindow::maximize() const {
  return webview_.runtime_->request(webview_.window_id_, detail::WindowOp::Maximize);
}
Result<void, RuntimeError> WebviewWindow::unmaximize() const {
  return webview_.runtime_->request(webview_.window_id_, detail::WindowOp::Unmaximize);
}
Result<bool, RuntimeError> WebviewWindow::is_maximized() const {
  return webview_.runtime_->query_maximized(webview_.window_id_);
}
Result<void, RuntimeError> WebviewWindow::start_dragging() const {
  return webview_.runtime_->request(webview_.window_id_, detail::WindowOp::StartDragging);
}
Result<void, RuntimeError> WebviewWindow::close() const {
  return webview_.runtime_->request(webview_.window_id_, detail::WindowOp::Close);
}

// Resolves the window of the web view that sent the command through the runtime; a failure comes
// back as a JSON value for the page.
Result<WebviewWindow, Json> WebviewWindow::from_command(const CommandItem& item) {
  const Webview& caller = item.message.webview;
  return caller.runtime_->webview_window_of(caller);
}

}  // namespace trellis
