// The stand-in WebView2 runtime's objects: environment, controller, web view, settings, frames,
// the arguments of their events, and the driver that plays the pages.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "standin_base.hpp"
#include "stubs.hpp"

namespace standin {

using Json = nlohmann::json;

// --- settings (config.cpp) ---

// How the stand-in behaves, from TRELLIS_STANDIN_CONFIG ("key=value;..."): see README.md.
struct Config {
  std::wstring version = L"122.0.2365.46";  // "none": no runtime is installed
  // For the version 98.0.1108.44 this is 1108. Frame::answers asks runtime_has for
  // ICoreWebView2Frame2 at build 1108, so by runtime_has's rule that version answers Frame2 and a
  // lower build refuses it.
  int build = 2365;                          // the version's third field
  // "ok", "fail:<HRESULT>" (returned at once), "fail-async:<HRESULT>" (through the completion
  // handler), "hold" (completes when the driver says so).
  std::string environment = "ok";
  // Takes the same modes as environment, but for controller creation. A "hold" here is what
  // Environment::release_held_controller lets go on.
  std::string controller = "ok";
  // An interface named here is refused even when the version's build would admit it.
  std::vector<std::string> withheld;  // interfaces refused whatever the version
};
// config() returns a reference to one shared Config, so a change made through it is seen by every
// caller of config().
Config& config();
// Reads TRELLIS_STANDIN_CONFIG. The in-process test sets that variable before it loads the
// library, so the text is in place before any call.
void load_config();
// Whether an object answers `name`, added in SDK build `sdk_build`: "an API works on a Runtime
// whose build is at least the SDK build that added it" (WebView2 versioning guide).
bool runtime_has(const char* name, int sdk_build);
// "fail:0x80070002" -> 0x80070002; nullopt for anything else.
std::optional<HRESULT> failure_code(const std::string& mode, const char* prefix);

// --- the driver (driver.cpp) ---

// Tells the driver (a test) what happened: the host's calls and the events raised.
void emit(Json event);
// Connects to the driver named by TRELLIS_STANDIN_DRIVER, if any.
void connect_driver();
// The report: the ledger's counts, written to TRELLIS_STANDIN_REPORT when the process ends.
Json report();
void write_report();

// Declared ahead because the classes below point at one another: Frame and Controller hold a
// WebView*, and WebView holds a Controller* and an Environment*.
class WebView;
class Controller;
class Environment;
class Frame;

// --- environment.cpp ---

class Environment final : public Object<StubICoreWebView2Environment> {
 public:
  Environment();
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;

  // A held controller creation goes on (the driver's "release-controller").
  void release_held_controller();

 protected:
  bool answers(REFIID riid) const override;

 private:
  // A controller creation not yet completed: the parent window it was asked for, and the handler.
  // The ComPtr keeps the handler referenced for as long as the entry stays in creations_.
  struct Creation {
    HWND parent;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
  };
  // Has the shape of a comctl32 SUBCLASSPROC, whose last two arguments are the subclass id and the
  // reference data. Here they are named as a creation's key and the Environment, which fits
  // complete_controller's key and parent_destroyed flag.
  static LRESULT CALLBACK parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR environment);
  void complete_controller(UINT_PTR id, bool parent_destroyed);
  // Keys come from next_creation_, which starts at 1, so no creation is ever filed under 0.
  std::map<UINT_PTR, Creation> creations_;
  UINT_PTR next_creation_ = 1;
};

// The environment made last.
extern Environment* g_last_environment;

// A held environment creation goes on (the driver's "release-environment").
void release_held_environment();

// --- controller.cpp ---

class Controller final : public Object<StubICoreWebView2Controller4> {
 public:
  Controller(HWND parent, Environment* environment);
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;

  HWND window() const { return window_; }
  HWND parent() const { return parent_; }
  WebView* webview() const { return webview_; }
  bool is_closed() const { return closed_; }
  RECT bounds() const { return bounds_; }
  bool visible() const { return visible_; }
  int position_notices() const { return position_notices_; }

 protected:
  bool answers(REFIID riid) const override;
  // Object::standin_add_handler answers E_FAIL while this is true, so no handler can be added to a
  // closed controller.
  bool closed() const override { return closed_; }
  // Runs when the reference count reaches 0. The object itself is never freed, so this is where it
  // lets go of what it holds.
  void ended() override;

 private:
  void shut(bool implicitly);
  HWND parent_;
  HWND window_ = nullptr;  // the web view's own child window
  WebView* webview_ = nullptr;
  RECT bounds_{};
  bool visible_ = true;
  double zoom_ = 1.0;
  // COREWEBVIEW2_COLOR's fields are A, R, G, B in that order, so the default is opaque white.
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  bool closed_ = false;
  int position_notices_ = 0;
};

// The controller that is open now (the last one made and not closed), or null.
Controller* current_controller();

// --- webview.cpp ---

class Settings final : public Object<StubICoreWebView2Settings9> {
 public:
  Settings();
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override;
  Json state() const;

 protected:
  bool answers(REFIID riid) const override;
  // Called by Object::standin_put_bool after it stores the value, already reduced to TRUE or
  // FALSE; a put of 2 therefore arrives here as TRUE.
  void switched(const char* name, BOOL value) override;

 private:
  std::wstring user_agent_;
};

// A document: what a frame shows between two ContentLoading events.
struct Document {
  // A slot starts with this default document, id 0 at about:blank, until a document of its own is
  // set.
  std::int64_t id = 0;
  std::wstring uri = L"about:blank";
};

// The top document's frame (id 0) or a child frame the engine reported.
struct FrameSlot {
  // The same number is the slot's key in WebView::frames_. 0 is the top document, which is why
  // WebView::next_frame_ starts at 1.
  int id = 0;
  Frame* object = nullptr;  // null for the top document's frame
  Document document;
  bool destroyed = false;
  bool loaded = false;  // a document of its own has begun loading (ContentLoading)
  // The navigation under way: after NavigationStarting, before ContentLoading.
  std::int64_t navigation = 0;
  std::wstring pending_uri;
  bool held = false;  // waits for the driver's "commit"
  std::int64_t navigations_started = 0;  // counts every NavigationStarting of the frame
  // Scripts waiting for the frame's next document, each with its completion handler. The ComPtr
  // keeps that handler referenced as long as the pair stays here.
  std::vector<std::pair<std::wstring, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>>>
      scripts_for_next_document;
};

// Its Stub is the newest interface, ICoreWebView2_22, yet QueryInterface hands out only what
// answers() admits. At runtime 98 the in-process test gets ICoreWebView2_4, and E_NOINTERFACE for
// _22.
class WebView final : public Object<StubICoreWebView2_22> {
 public:
  WebView(Controller* controller, Environment* environment);

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javascript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(
      LPCWSTR javascript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;

  // What the pages do (the driver's operations).
  Json navigate_frame(int frame, const std::wstring& uri, bool user, bool hold);
  // The step that lets a navigation held by navigate_frame's hold go on. FrameSlot::held marks
  // that wait, and FrameSlot::navigation names the navigation between NavigationStarting and
  // ContentLoading.
  Json commit(int frame);
  Json post_from_page(int frame, std::optional<std::int64_t> document, const std::string& json,
                      bool late, std::wstring navigate_after);
  Json create_frame(const std::wstring& name);
  Json destroy_frame(int frame);
  // Answers through reply rather than a return value, so the answer may come after this call has
  // returned.
  void request(const Json& op, std::function<void(Json)> reply);
  Json new_window(const Json& op);
  Json process_failed(const Json& op);

  // The frames' side, for Frame objects.
  HRESULT frame_post(int frame, const std::wstring& json, bool as_string);
  // Frame's ExecuteScript, PostWebMessageAsJson and PostWebMessageAsString reach frame_execute and
  // frame_post only after refusing null text (E_INVALIDARG) and a destroyed frame or closed
  // WebView (ERROR_INVALID_STATE). They pass the Frame's id_, and as_string is false for JSON and
  // true for text.
  HRESULT frame_execute(int frame, const std::wstring& script,
                        ICoreWebView2ExecuteScriptCompletedHandler* handler);
  FrameSlot* slot(int frame);
  // frames_ is a std::map, so iterating frames() visits ids in rising order, the top frame (0)
  // first.
  const std::map<int, FrameSlot>& frames() const { return frames_; }

  void close();
  bool is_closed() const { return closed_; }
  Settings* settings() const { return settings_; }
  Json state() const;

 protected:
  bool answers(REFIID riid) const override;
  // While this is true, Object::standin_add_handler refuses new handlers with E_FAIL, and Frame's
  // calls into this WebView return ERROR_INVALID_STATE.
  bool closed() const override { return closed_; }

 private:
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    int kinds;  // 0: the GA filter (top document and same-origin frames only)
  };
  struct Script {
    std::wstring id;
    std::wstring source;
    bool ready = false;
  };

  void later(std::function<void()> task);
  void start_navigation(int frame, std::wstring uri, bool user);
  void finish_navigation(int frame);
  void raise_navigation_completed(int frame, std::int64_t navigation, bool success);
  HRESULT post_to_document(int frame, const std::wstring& json, bool as_string);
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                int frame) const;
  Json document_json(int frame) const;

  Controller* controller_;
  Environment* environment_;
  Settings* settings_;
  std::map<int, FrameSlot> frames_;
  // Child frame ids start at 1 because 0 is the top document's slot.
  int next_frame_ = 1;
  std::vector<Filter> filters_;
  std::vector<Script> scripts_;
  int next_script_ = 1;
  bool closed_ = false;
  bool immediate_ = false;
};

// --- frame.cpp ---

class Frame final : public Object<StubICoreWebView2Frame2> {
 public:
  Frame(WebView* webview, int id, std::wstring name);
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(
      LPCWSTR javascript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;

  int id() const { return id_; }
  // After this, IsDestroyed reports TRUE and ExecuteScript and both posts return
  // ERROR_INVALID_STATE, while get_Name still answers with the stored name.
  void destroy() { destroyed_ = true; }
  // Drops every handler added to this frame's events but leaves destroyed_ as it was. Frame does
  // not override closed(), so handlers can still be added afterwards.
  void close() { events_.clear(); }

 protected:
  bool answers(REFIID riid) const override;

 private:
  // Counted objects are never freed, so this pointer stays callable after the WebView's count
  // reaches 0. Its is_closed() is what each script or post call checks first.
  WebView* webview_;
  int id_;
  std::wstring name_;
  bool destroyed_ = false;
};

// --- args.cpp: the arguments of the events ---

class NavigationStartingArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, std::int64_t navigation);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  // Reads the switch named Cancel. switch_value gives FALSE for a name with no switch, so args
  // built without that switch never count as cancelled.
  bool cancelled() const { return switch_value("Cancel") != FALSE; }

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::wstring uri_;
  // Kept signed here, though get_NavigationId hands it out as a UINT64.
  std::int64_t navigation_;
};

class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(std::int64_t navigation);
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::int64_t navigation_;
};

class NavigationCompletedArgs final
    : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(std::int64_t navigation, bool success);
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::int64_t navigation_;
  bool success_;
};

class WebMessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text);
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers);
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  Json describe() const;  // status, reason, headers and the body's bytes (base64)

 protected:
  bool answers(REFIID riid) const override;
  // The object is never freed, so without this the stream would stay referenced for the rest of
  // the process. Ending releases it once the count reaches 0.
  void ended() override { content_.Reset(); }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::wstring uri_;
  std::wstring method_;
};

class Deferral final : public Object<StubICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> completed);
  HRESULT STDMETHODCALLTYPE Complete() override;

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::function<void()> completed_;
};

class ResourceRequestedArgs final
    : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        std::function<void(Response*)> done);
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(
      COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
  // The handlers have all returned: the answer goes out now unless a deferral holds it.
  void handlers_returned();

 protected:
  bool answers(REFIID riid) const override;
  void ended() override;

 private:
  void finish();
  Request* request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  std::function<void(Response*)> done_;
  // A ComPtr, so a response a handler puts stays referenced after the handler drops its own
  // reference.
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  // The state behind handlers_returned's rule that the answer waits while a deferral holds it.
  int deferrals_ = 0;
  bool returned_ = false;
  bool finished_ = false;
};

class FrameCreatedArgs final : public Object<StubICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(Frame* frame);
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override;

 protected:
  bool answers(REFIID riid) const override;
  void ended() override;

 private:
  Frame* frame_;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  bool new_window_set() const { return new_window_set_; }

 protected:
  bool answers(REFIID riid) const override;

 private:
  std::wstring uri_;
  bool new_window_set_ = false;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

 protected:
  bool answers(REFIID riid) const override;

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace standin
