// A child frame as ICoreWebView2Frame (runtime 92) and ICoreWebView2Frame2 (runtime 98): its name,
// its end, and its own channel of web messages and scripts.
#include "standin.hpp"

namespace standin {

Frame::Frame(WebView* webview, int id, std::wstring name)
    : Object("Frame"), webview_(webview), id_(id), name_(std::move(name)) {}

bool Frame::answers(REFIID riid) const {
  if (IsEqualIID(riid, IID_ICoreWebView2Frame)) return true;
  if (IsEqualIID(riid, IID_ICoreWebView2Frame2)) return runtime_has("ICoreWebView2Frame2", 1108);
  return false;
}

// "The value of iframe's window.name property." It stays readable after the frame has gone.
HRESULT Frame::get_Name(LPWSTR* name) {
  STANDIN_UI("ICoreWebView2Frame::get_Name");
  return give_string(name_, name);
}

// "Check whether a frame is destroyed. Returns true during the Destroyed event."
HRESULT Frame::IsDestroyed(BOOL* destroyed) {
  STANDIN_UI("ICoreWebView2Frame::IsDestroyed");
  if (destroyed == nullptr) return E_POINTER;
  *destroyed = destroyed_ ? TRUE : FALSE;
  return S_OK;
}

// "Run JavaScript code from the JavaScript parameter in the current frame." (Frame2)
HRESULT Frame::ExecuteScript(LPCWSTR javascript,
                             ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  STANDIN_UI("ICoreWebView2Frame2::ExecuteScript");
  if (javascript == nullptr) return E_INVALIDARG;
  if (destroyed_ || webview_->is_closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return webview_->frame_execute(id_, javascript, handler);
}

// "Posts the specified webMessage to the frame." ... "If a navigation occurs before the message
// is posted to the page, the message is discarded." (Frame2::PostWebMessageAsJson)
HRESULT Frame::PostWebMessageAsJson(LPCWSTR json) {
  STANDIN_UI("ICoreWebView2Frame2::PostWebMessageAsJson");
  if (json == nullptr) return E_INVALIDARG;
  if (destroyed_ || webview_->is_closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return webview_->frame_post(id_, json, false);
}

HRESULT Frame::PostWebMessageAsString(LPCWSTR text) {
  STANDIN_UI("ICoreWebView2Frame2::PostWebMessageAsString");
  if (text == nullptr) return E_INVALIDARG;
  if (destroyed_ || webview_->is_closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return webview_->frame_post(id_, text, true);
}

}  // namespace standin
