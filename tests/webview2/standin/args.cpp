// The arguments of the events, the requests and responses of WebResourceRequested, deferrals.
#include <shlwapi.h>

#include "standin.hpp"

namespace standin {
namespace {

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                       (unsigned char)bytes[i + 2];
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

template <class T>
HRESULT give_value(T value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

// --- navigation ---

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool user,
                                               std::int64_t navigation)
    : Object("NavigationStartingEventArgs",
             {{"IsUserInitiated", user ? TRUE : FALSE}, {"IsRedirected", FALSE}, {"Cancel", FALSE}}),
      uri_(std::move(uri)), navigation_(navigation) {}

bool NavigationStartingArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  STANDIN_UI("NavigationStartingEventArgs::get_Uri");
  return give_string(uri_, uri);
}

// "The ID of the navigation." One id from NavigationStarting to NavigationCompleted.
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
  STANDIN_UI("NavigationStartingEventArgs::get_NavigationId");
  return give_value(UINT64(navigation_), id);
}

ContentLoadingArgs::ContentLoadingArgs(std::int64_t navigation)
    : Object("ContentLoadingEventArgs", {{"IsErrorPage", FALSE}}), navigation_(navigation) {}

bool ContentLoadingArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2ContentLoadingEventArgs);
}

HRESULT ContentLoadingArgs::get_NavigationId(UINT64* id) {
  STANDIN_UI("ContentLoadingEventArgs::get_NavigationId");
  return give_value(UINT64(navigation_), id);
}

NavigationCompletedArgs::NavigationCompletedArgs(std::int64_t navigation, bool success)
    : Object("NavigationCompletedEventArgs", {{"IsSuccess", success ? TRUE : FALSE}}),
      navigation_(navigation), success_(success) {}

bool NavigationCompletedArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs);
}

HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
  STANDIN_UI("NavigationCompletedEventArgs::get_WebErrorStatus");
  return give_value(success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                             : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
                    status);
}

HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
  STANDIN_UI("NavigationCompletedEventArgs::get_NavigationId");
  return give_value(UINT64(navigation_), id);
}

// --- web messages ---

WebMessageArgs::WebMessageArgs(std::wstring source, std::wstring json,
                               std::optional<std::wstring> text)
    : Object("WebMessageReceivedEventArgs"),
      source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}

bool WebMessageArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2WebMessageReceivedEventArgs);
}

// "The URI of the document that sent this web message." The stand-in sets it to the sending
// frame's document at the time it posted (README.md: an open question).
HRESULT WebMessageArgs::get_Source(LPWSTR* source) {
  STANDIN_UI("WebMessageReceivedEventArgs::get_Source");
  return give_string(source_, source);
}

HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* json) {
  STANDIN_UI("WebMessageReceivedEventArgs::get_WebMessageAsJson");
  return give_string(json_, json);
}

// "If the message posted is some other kind of JavaScript type this method fails with
// `E_INVALIDARG`." (TryGetWebMessageAsString)
HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* text) {
  STANDIN_UI("WebMessageReceivedEventArgs::TryGetWebMessageAsString");
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  if (!text_) return E_INVALIDARG;
  return give_string(*text_, text);
}

// --- requests and responses ---

Request::Request(std::wstring uri, std::wstring method)
    : Object("WebResourceRequest"), uri_(std::move(uri)), method_(std::move(method)) {}

bool Request::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequest);
}

HRESULT Request::get_Uri(LPWSTR* uri) {
  STANDIN_UI("WebResourceRequest::get_Uri");
  return give_string(uri_, uri);
}

HRESULT Request::get_Method(LPWSTR* method) {
  STANDIN_UI("WebResourceRequest::get_Method");
  return give_string(method_, method);
}

// "The HTTP request message body as stream." A GET has none: null.
HRESULT Request::get_Content(IStream** content) {
  STANDIN_UI("WebResourceRequest::get_Content");
  if (content == nullptr) return E_POINTER;
  *content = nullptr;
  return S_OK;
}

Response::Response(IStream* content, int status, std::wstring reason, std::wstring headers)
    : Object("WebResourceResponse"), content_(content), status_(status),
      reason_(std::move(reason)), headers_(std::move(headers)) {}

bool Response::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2WebResourceResponse);
}

HRESULT Response::get_Content(IStream** content) {
  STANDIN_UI("WebResourceResponse::get_Content");
  if (content == nullptr) return E_POINTER;
  *content = content_.Get();
  if (*content != nullptr) (*content)->AddRef();
  return S_OK;
}

HRESULT Response::put_Content(IStream* content) {
  STANDIN_UI("WebResourceResponse::put_Content");
  content_ = content;
  return S_OK;
}

HRESULT Response::get_StatusCode(int* status) {
  STANDIN_UI("WebResourceResponse::get_StatusCode");
  return give_value(status_, status);
}

HRESULT Response::get_ReasonPhrase(LPWSTR* reason) {
  STANDIN_UI("WebResourceResponse::get_ReasonPhrase");
  return give_string(reason_, reason);
}

// "`headers` ... HTTP response headers as a string with each header separated by CRLF"
// (CreateWebResourceResponse); the body is read from the stream "on a background thread" by the
// real runtime, here at once on the UI thread.
Json Response::describe() const {
  Json headers = Json::array();
  const std::string raw = narrow(headers_);
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find("\r\n", start);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(start, end - start);
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      headers.push_back({line, nullptr});
      continue;
    }
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    headers.push_back({line.substr(0, colon), value});
  }
  std::string body;
  if (content_) {
    LARGE_INTEGER zero{};
    content_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) {
      body.append(buffer, got);
    }
  }
  return {{"status", status_},
          {"reason", narrow(reason_)},
          {"headers", headers},
          {"raw_headers", raw},
          {"body", base64(body)},
          {"length", body.size()}};
}

Deferral::Deferral(std::function<void()> completed)
    : Object("Deferral"), completed_(std::move(completed)) {}

bool Deferral::answers(REFIID riid) const { return IsEqualIID(riid, IID_ICoreWebView2Deferral); }

// "Completes the associated deferred event. Complete should only be run once for each deferral
// taken." A second run is refused.
HRESULT Deferral::Complete() {
  STANDIN_UI("Deferral::Complete");
  if (!completed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  auto completed = std::exchange(completed_, nullptr);
  completed();
  return S_OK;
}

ResourceRequestedArgs::ResourceRequestedArgs(Request* request,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                             std::function<void(Response*)> done)
    : Object("WebResourceRequestedEventArgs"),
      request_(request), context_(context), done_(std::move(done)) {}

bool ResourceRequestedArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequestedEventArgs);
}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  STANDIN_UI("WebResourceRequestedEventArgs::get_Request");
  if (request == nullptr) return E_POINTER;
  request_->add_ref();
  *request = request_->com();
  return S_OK;
}

HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  STANDIN_UI("WebResourceRequestedEventArgs::get_Response");
  if (response == nullptr) return E_POINTER;
  *response = response_.Get();
  if (*response != nullptr) (*response)->AddRef();
  return S_OK;
}

// "Set this to an `ICoreWebView2WebResourceResponse` object, which is created using the
// `CreateWebResourceResponse` method on the `ICoreWebView2Environment`." (put_Response)
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  STANDIN_UI("WebResourceRequestedEventArgs::put_Response");
  response_ = response;
  return S_OK;
}

// "Obtain an `ICoreWebView2Deferral` object and put the event into a deferred state. Use the
// `ICoreWebView2Deferral` object to complete the request at a later time." (GetDeferral)
HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  STANDIN_UI("WebResourceRequestedEventArgs::GetDeferral");
  if (deferral == nullptr) return E_POINTER;
  ++deferrals_;
  add_ref();  // the deferral's own reference to these arguments
  // The request goes on later, from the loop, not inside the host's call to Complete.
  auto* made = new Deferral([this] {
    --deferrals_;
    if (returned_ && deferrals_ == 0) {
      post([this] {
        finish();
        release();
      });
      return;
    }
    release();
  });
  *deferral = made->com();
  return S_OK;
}

HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  STANDIN_UI("WebResourceRequestedEventArgs::get_ResourceContext");
  return give_value(context_, context);
}

void ResourceRequestedArgs::handlers_returned() {
  returned_ = true;
  if (deferrals_ == 0) finish();
}

void ResourceRequestedArgs::finish() {
  if (finished_) return;
  finished_ = true;
  Response* response = nullptr;
  if (response_) {
    // Only the environment's responses can be put: they are the stand-in's own objects.
    response = static_cast<Response*>(static_cast<StubICoreWebView2WebResourceResponse*>(
        response_.Get()));
  }
  done_(response);
}

void ResourceRequestedArgs::ended() {
  response_.Reset();
  request_->release();
}

// --- frames, new windows, failures ---

FrameCreatedArgs::FrameCreatedArgs(Frame* frame) : Object("FrameCreatedEventArgs"), frame_(frame) {
  frame_->add_ref();
}

bool FrameCreatedArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2FrameCreatedEventArgs);
}

void FrameCreatedArgs::ended() { frame_->release(); }

HRESULT FrameCreatedArgs::get_Frame(ICoreWebView2Frame** frame) {
  STANDIN_UI("FrameCreatedEventArgs::get_Frame");
  if (frame == nullptr) return E_POINTER;
  frame_->add_ref();
  *frame = frame_->com();
  return S_OK;
}

NewWindowArgs::NewWindowArgs(std::wstring uri, bool user)
    : Object("NewWindowRequestedEventArgs",
             {{"Handled", FALSE}, {"IsUserInitiated", user ? TRUE : FALSE}}),
      uri_(std::move(uri)) {}

bool NewWindowArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs);
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
  STANDIN_UI("NewWindowRequestedEventArgs::get_Uri");
  return give_string(uri_, uri);
}

HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* window) {
  STANDIN_UI("NewWindowRequestedEventArgs::put_NewWindow");
  new_window_set_ = window != nullptr;
  return S_OK;
}

HRESULT NewWindowArgs::get_NewWindow(ICoreWebView2** window) {
  STANDIN_UI("NewWindowRequestedEventArgs::get_NewWindow");
  if (window == nullptr) return E_POINTER;
  *window = nullptr;
  return S_OK;
}

// Deferring the decision is not modelled: the decision is read when the handlers return.
HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral**) {
  return unmodelled("NewWindowRequestedEventArgs::GetDeferral");
}

ProcessFailedArgs::ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    : Object("ProcessFailedEventArgs"), kind_(kind) {}

bool ProcessFailedArgs::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs);
}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  STANDIN_UI("ProcessFailedEventArgs::get_ProcessFailedKind");
  return give_value(kind_, kind);
}

}  // namespace standin
