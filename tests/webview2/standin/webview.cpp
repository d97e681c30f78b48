// The web view: navigation and its events, documents and frames, injected scripts, web messages
// both ways, and the requests that the host's WebResourceRequested handler answers.
#include "standin.hpp"

namespace standin {
namespace {

std::int64_t g_next_document = 1;
std::int64_t g_next_navigation = 1;

// Glob match of WebResourceRequested filters: "`*` ... any number of characters ... `?` ...
// one character ... These wildcard characters can be escaped using a backslash" and "The matching
// occurs over the URI as a whole string" (AddWebResourceRequestedFilter).
bool glob(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == L'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (glob(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == L'\\' && pattern.size() > 1) {
    return pattern[1] == text[0] && glob(pattern.substr(2), text.substr(1));
  }
  if (pattern[0] == L'?' || pattern[0] == text[0]) return glob(pattern.substr(1), text.substr(1));
  return false;
}

// "compared to the URI after ... any URI fragment has been removed" (same).
std::wstring without_fragment(std::wstring uri) {
  const auto hash = uri.find(L'#');
  if (hash != std::wstring::npos) uri.resize(hash);
  return uri;
}

std::wstring origin_of(const std::wstring& uri) {
  const auto scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return L"";
  const auto end = uri.find_first_of(L"/?#", scheme + 3);
  return uri.substr(0, end);
}

// The SDK build that added each version of ICoreWebView2 (release notes of those SDKs).
struct Version {
  const IID* iid;
  const char* name;
  int build;
};
const Version kWebviewVersions[] = {
    {&IID_ICoreWebView2_2, "ICoreWebView2_2", 705},   {&IID_ICoreWebView2_3, "ICoreWebView2_3", 774},
    {&IID_ICoreWebView2_4, "ICoreWebView2_4", 902},   {&IID_ICoreWebView2_5, "ICoreWebView2_5", 902},
    {&IID_ICoreWebView2_6, "ICoreWebView2_6", 992},   {&IID_ICoreWebView2_7, "ICoreWebView2_7", 1020},
    {&IID_ICoreWebView2_8, "ICoreWebView2_8", 1072},  {&IID_ICoreWebView2_9, "ICoreWebView2_9", 1150},
    {&IID_ICoreWebView2_10, "ICoreWebView2_10", 1185}, {&IID_ICoreWebView2_11, "ICoreWebView2_11", 1245},
    {&IID_ICoreWebView2_12, "ICoreWebView2_12", 1293}, {&IID_ICoreWebView2_13, "ICoreWebView2_13", 1343},
    {&IID_ICoreWebView2_14, "ICoreWebView2_14", 1370}, {&IID_ICoreWebView2_15, "ICoreWebView2_15", 1418},
    {&IID_ICoreWebView2_16, "ICoreWebView2_16", 1462}, {&IID_ICoreWebView2_17, "ICoreWebView2_17", 1722},
    {&IID_ICoreWebView2_18, "ICoreWebView2_18", 1774}, {&IID_ICoreWebView2_19, "ICoreWebView2_19", 1823},
    {&IID_ICoreWebView2_20, "ICoreWebView2_20", 1938}, {&IID_ICoreWebView2_21, "ICoreWebView2_21", 2045},
    {&IID_ICoreWebView2_22, "ICoreWebView2_22", 2365},
};

const Version kSettingsVersions[] = {
    {&IID_ICoreWebView2Settings2, "ICoreWebView2Settings2", 864},
    {&IID_ICoreWebView2Settings3, "ICoreWebView2Settings3", 864},
    {&IID_ICoreWebView2Settings4, "ICoreWebView2Settings4", 902},
    {&IID_ICoreWebView2Settings5, "ICoreWebView2Settings5", 902},
    {&IID_ICoreWebView2Settings6, "ICoreWebView2Settings6", 992},
    {&IID_ICoreWebView2Settings7, "ICoreWebView2Settings7", 1185},
    {&IID_ICoreWebView2Settings8, "ICoreWebView2Settings8", 1293},
    {&IID_ICoreWebView2Settings9, "ICoreWebView2Settings9", 2420},
};

template <std::size_t N>
bool answers_version(const Version (&table)[N], REFIID riid) {
  for (const Version& v : table) {
    if (IsEqualIID(riid, *v.iid)) return runtime_has(v.name, v.build);
  }
  return false;
}

bool frames_have_webview() { return runtime_has("ICoreWebView2Frame2", 1108); }

}  // namespace

// --- settings ---

// Each switch with the default its documentation gives ("The default value is `TRUE`", or
// `FALSE` for password autosave and the non-client region).
Settings::Settings()
    : Object("Settings", {{"IsScriptEnabled", TRUE},
                          {"IsWebMessageEnabled", TRUE},
                          {"AreDefaultScriptDialogsEnabled", TRUE},
                          {"IsStatusBarEnabled", TRUE},
                          {"AreDevToolsEnabled", TRUE},
                          {"AreDefaultContextMenusEnabled", TRUE},
                          {"AreHostObjectsAllowed", TRUE},
                          {"IsZoomControlEnabled", TRUE},
                          {"IsBuiltInErrorPageEnabled", TRUE},
                          {"AreBrowserAcceleratorKeysEnabled", TRUE},
                          {"IsPasswordAutosaveEnabled", FALSE},
                          {"IsGeneralAutofillEnabled", TRUE},
                          {"IsPinchZoomEnabled", TRUE},
                          {"IsSwipeNavigationEnabled", TRUE},
                          {"IsReputationCheckingRequired", TRUE},
                          {"IsNonClientRegionSupportEnabled", FALSE}}) {}

bool Settings::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2Settings) || answers_version(kSettingsVersions, riid);
}

void Settings::switched(const char* name, BOOL value) {
  emit({{"event", "setting"}, {"name", name}, {"value", value != FALSE}});
}

HRESULT Settings::get_UserAgent(LPWSTR* agent) {
  STANDIN_UI("Settings2::get_UserAgent");
  return give_string(user_agent_.empty() ? L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/" +
                                               config().version
                                         : user_agent_,
                     agent);
}

HRESULT Settings::put_UserAgent(LPCWSTR agent) {
  STANDIN_UI("Settings2::put_UserAgent");
  user_agent_ = agent ? agent : L"";
  emit({{"event", "setting"}, {"name", "UserAgent"}, {"value", narrow(user_agent_)}});
  return S_OK;
}

Json Settings::state() const {
  Json out = Json::object();
  for (const Switch& s : switches()) out[s.name] = s.value != FALSE;
  out["UserAgent"] = narrow(user_agent_);
  return out;
}

// --- the web view ---

WebView::WebView(Controller* controller, Environment* environment)
    : Object("WebView"), controller_(controller), environment_(environment),
      settings_(new Settings()) {
  FrameSlot top;
  top.document.id = g_next_document++;
  frames_.emplace(0, std::move(top));
}

bool WebView::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2) || answers_version(kWebviewVersions, riid);
}

FrameSlot* WebView::slot(int frame) {
  const auto found = frames_.find(frame);
  return found == frames_.end() ? nullptr : &found->second;
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  STANDIN_UI("ICoreWebView2::get_Settings");
  if (settings == nullptr) return E_POINTER;
  settings_->add_ref();
  *settings = settings_->com();
  return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  STANDIN_UI("ICoreWebView2::get_Source");
  return give_string(frames_.at(0).document.uri, uri);
}

HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  STANDIN_UI("ICoreWebView2::get_DocumentTitle");
  return give_string(L"", title);
}

HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  STANDIN_UI("ICoreWebView2_2::get_Environment");
  if (environment == nullptr) return E_POINTER;
  environment_->add_ref();
  *environment = environment_->com();
  return S_OK;
}

HRESULT WebView::OpenDevToolsWindow() {
  STANDIN_UI("ICoreWebView2::OpenDevToolsWindow");
  emit({{"event", "devtools"}, {"enabled", settings_->switch_value("AreDevToolsEnabled") != FALSE}});
  return S_OK;
}

// "Cause a navigation of the top-level document to run to the specified URI." (Navigate)
HRESULT WebView::Navigate(LPCWSTR uri) {
  STANDIN_UI("ICoreWebView2::Navigate");
  if (closed_) return E_FAIL;
  if (uri == nullptr) return E_INVALIDARG;
  emit({{"event", "navigate"}, {"uri", narrow(uri)}});
  start_navigation(0, uri, false);
  return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  STANDIN_UI("ICoreWebView2::NavigateToString");
  if (closed_) return E_FAIL;
  emit({{"event", "navigate-to-string"}, {"length", html ? std::wcslen(html) : 0}});
  start_navigation(0, L"about:blank", false);
  return S_OK;
}

// "Reload the current page. This is similar to navigating to the URI of current top level
// document including all navigation events firing" (Reload)
HRESULT WebView::Reload() {
  STANDIN_UI("ICoreWebView2::Reload");
  if (closed_) return E_FAIL;
  emit({{"event", "reload"}});
  start_navigation(0, frames_.at(0).document.uri, false);
  return S_OK;
}

HRESULT WebView::Stop() {
  STANDIN_UI("ICoreWebView2::Stop");
  return S_OK;
}

// The steps of a navigation run from the loop, or at once for a navigation that a page starts
// right after its message ("navigate_after" of the driver's "post").
void WebView::later(std::function<void()> task) {
  if (immediate_) {
    task();
  } else {
    post(std::move(task));
  }
}

void WebView::start_navigation(int frame, std::wstring uri, bool user) {
  later([this, frame, uri = std::move(uri), user] {
    FrameSlot* s = slot(frame);
    if (closed_ || s == nullptr || s->destroyed) return;
    const std::int64_t navigation = g_next_navigation++;
    s->navigation = navigation;
    s->pending_uri = uri;
    ++s->navigations_started;
    auto* args = new NavigationStartingArgs(uri, user, navigation);
    // "Navigations will be blocked until all `NavigationStarting` event handlers return."
    if (frame == 0) {
      events_.raise<ICoreWebView2NavigationStartingEventHandler>(
          "NavigationStarting", [&](auto* h) { h->Invoke(com(), args->com()); });
    } else if (s->object != nullptr && frames_have_webview()) {
      s->object->events().raise<ICoreWebView2FrameNavigationStartingEventHandler>(
          "NavigationStarting", [&](auto* h) { h->Invoke(s->object->com(), args->com()); });
    }
    const bool cancelled = args->cancelled();
    args->release();
    s = slot(frame);
    if (s == nullptr) return;
    emit({{"event", "navigation-starting"},
          {"frame", frame},
          {"navigation", navigation},
          {"uri", narrow(uri)},
          {"cancelled", cancelled}});
    if (cancelled) {
      s->navigation = 0;
      raise_navigation_completed(frame, navigation, false);
      return;
    }
    if (s->held) {
      emit({{"event", "navigation-held"}, {"frame", frame}, {"navigation", navigation}});
      return;
    }
    finish_navigation(frame);
  });
}

Json WebView::commit(int frame) {
  FrameSlot* s = slot(frame);
  if (s == nullptr || !s->held) return {{"error", "no navigation is held in that frame"}};
  s->held = false;
  if (s->navigation != 0) finish_navigation(frame);
  return {{"ok", true}};
}

// The document's own request (when a filter takes it), then ContentLoading with the new
// document, then NavigationCompleted.
void WebView::finish_navigation(int frame) {
  later([this, frame] {
    FrameSlot* s = slot(frame);
    if (closed_ || s == nullptr || s->navigation == 0 || s->held) return;
    const std::int64_t navigation = s->navigation;
    const std::wstring uri = s->pending_uri;
    auto load = [this, frame, navigation, uri](Json response) {
      FrameSlot* here = slot(frame);
      if (closed_ || here == nullptr || here->navigation != navigation) return;
      here->navigation = 0;
      // A new top document ends every child frame: "The Destroyed event is raised when the
      // iframe ... is removed or the document containing that iframe is destroyed."
      if (frame == 0) {
        std::vector<int> children;
        for (const auto& [id, child] : frames_) {
          if (id != 0 && !child.destroyed) children.push_back(id);
        }
        for (int id : children) destroy_frame(id);
        here = slot(frame);
      }
      here->document = Document{g_next_document++, uri};
      here->loaded = true;
      auto* args = new ContentLoadingArgs(navigation);
      // "`ContentLoading` triggers before any content is loaded, including scripts added with
      // `AddScriptToExecuteOnDocumentCreated`." The driver's document is made after it.
      if (frame == 0) {
        events_.raise<ICoreWebView2ContentLoadingEventHandler>(
            "ContentLoading", [&](auto* h) { h->Invoke(com(), args->com()); });
      } else if (here->object != nullptr && frames_have_webview()) {
        here->object->events().raise<ICoreWebView2FrameContentLoadingEventHandler>(
            "ContentLoading", [&](auto* h) { h->Invoke(here->object->com(), args->com()); });
      }
      args->release();
      here = slot(frame);
      if (here == nullptr) return;
      Json event = document_json(frame);
      event["event"] = "document";
      event["response"] = std::move(response);
      // "This method injects a script that runs on all top-level document and child frame page
      // navigations" (AddScriptToExecuteOnDocumentCreated); only those whose adding completed.
      Json scripts = Json::array();
      for (const Script& script : scripts_) {
        if (script.ready) scripts.push_back(narrow(script.id));
      }
      event["scripts"] = std::move(scripts);
      emit(std::move(event));
      // "If the method is run after the `NavigationStarting` event during a navigation, the
      // script runs in the new document when loading it, around the time `ContentLoading` is
      // run." (ExecuteScript)
      for (auto& [source, handler] : std::exchange(here->scripts_for_next_document, {})) {
        emit({{"event", "execute-script"},
              {"frame", frame},
              {"document", here->document.id},
              {"source", narrow(source)}});
        if (handler) post([handler] { handler->Invoke(S_OK, L"null"); });
      }
      post([this, frame, navigation] { raise_navigation_completed(frame, navigation, true); });
    };
    if (filtered(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, frame)) {
      Json op = {{"uri", narrow(uri)}, {"frame", frame}, {"context", "document"}};
      request(op, std::move(load));
    } else {
      load(Json{{"filtered", false}});
    }
  });
}

void WebView::raise_navigation_completed(int frame, std::int64_t navigation, bool success) {
  FrameSlot* s = slot(frame);
  if (closed_ || s == nullptr) return;
  auto* args = new NavigationCompletedArgs(navigation, success);
  if (frame == 0) {
    events_.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", [&](auto* h) { h->Invoke(com(), args->com()); });
  } else if (s->object != nullptr && frames_have_webview()) {
    s->object->events().raise<ICoreWebView2FrameNavigationCompletedEventHandler>(
        "NavigationCompleted", [&](auto* h) { h->Invoke(s->object->com(), args->com()); });
  }
  args->release();
  emit({{"event", "navigation-completed"},
        {"frame", frame},
        {"navigation", navigation},
        {"success", success}});
}

Json WebView::navigate_frame(int frame, const std::wstring& uri, bool user, bool hold) {
  FrameSlot* s = slot(frame);
  if (closed_ || s == nullptr || s->destroyed) return {{"error", "no such frame"}};
  s->held = hold;
  start_navigation(frame, uri, user);
  return {{"ok", true}};
}

// --- scripts ---

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR javascript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  STANDIN_UI("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
  if (closed_) return E_FAIL;
  if (javascript == nullptr) return E_INVALIDARG;
  Script script{L"standin-script-" + std::to_wstring(next_script_++), javascript, false};
  emit({{"event", "script-added"}, {"id", narrow(script.id)}, {"source", narrow(script.source)}});
  scripts_.push_back(script);
  // "This method runs asynchronously, and you must wait for the completion handler to finish
  // before the injected script is ready to run. When this method completes, the `Invoke` method
  // of the handler is run with the `id` of the injected script."
  ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
  post([this, id = script.id, keep] {
    if (closed_) return;
    for (Script& s : scripts_) {
      if (s.id == id) s.ready = true;
    }
    emit({{"event", "script-ready"}, {"id", narrow(id)}});
    if (keep) keep->Invoke(S_OK, id.c_str());
  });
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  STANDIN_UI("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated");
  if (id == nullptr) return E_INVALIDARG;
  std::erase_if(scripts_, [id](const Script& s) { return s.id == id; });
  emit({{"event", "script-removed"}, {"id", narrow(id)}});
  return S_OK;
}

// "Run JavaScript code from the javascript parameter in the current top-level document" ...
// "If the script that was run throws an unhandled exception, then the result is also "null"."
// The stand-in's pages evaluate nothing: the result is "null".
HRESULT WebView::ExecuteScript(LPCWSTR javascript,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  STANDIN_UI("ICoreWebView2::ExecuteScript");
  if (closed_) return E_FAIL;
  if (javascript == nullptr) return E_INVALIDARG;
  return frame_execute(0, javascript, handler);
}

HRESULT WebView::frame_execute(int frame, const std::wstring& script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  FrameSlot* s = slot(frame);
  if (s == nullptr || s->destroyed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
  // A frame's: "If the method is run before `ContentLoading`, the script will not be executed
  // and the string "null" will be returned." (Frame2::ExecuteScript)
  if (frame != 0 && (s->navigation != 0 || !s->loaded)) {
    emit({{"event", "execute-script-dropped"}, {"frame", frame}, {"source", narrow(script)}});
    if (keep) post([keep] { keep->Invoke(S_OK, L"null"); });
    return S_OK;
  }
  if (s->navigation != 0) {
    s->scripts_for_next_document.emplace_back(script, keep);
    emit({{"event", "execute-script-queued"}, {"frame", frame}, {"source", narrow(script)}});
    return S_OK;
  }
  emit({{"event", "execute-script"},
        {"frame", frame},
        {"document", s->document.id},
        {"uri", narrow(s->document.uri)},
        {"source", narrow(script)}});
  if (keep) post([keep] { keep->Invoke(S_OK, L"null"); });
  return S_OK;
}

// --- web messages ---

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  STANDIN_UI("ICoreWebView2::PostWebMessageAsJson");
  if (json == nullptr) return E_INVALIDARG;
  return post_to_document(0, json, false);
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  STANDIN_UI("ICoreWebView2::PostWebMessageAsString");
  if (text == nullptr) return E_INVALIDARG;
  return post_to_document(0, text, true);
}

HRESULT WebView::frame_post(int frame, const std::wstring& json, bool as_string) {
  return post_to_document(frame, json, as_string);
}

// "The message is delivered asynchronously. If a navigation occurs before the message is posted
// to the page, the message is discarded." (PostWebMessageAsJson) It reaches the document that is
// the frame's when it is posted, unless a navigation started in between.
HRESULT WebView::post_to_document(int frame, const std::wstring& text, bool as_string) {
  if (closed_) return E_FAIL;
  FrameSlot* s = slot(frame);
  if (s == nullptr || s->destroyed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // "If set to false ... `PostWebMessageAsJson` and `PostWebMessageAsString` fails with
  // `E_ACCESSDENIED`" (IsWebMessageEnabled)
  if (!settings_->switch_value("IsWebMessageEnabled")) return E_ACCESSDENIED;
  Json data;
  if (as_string) {
    data = narrow(text);
  } else {
    data = Json::parse(narrow(text), nullptr, false);
    if (data.is_discarded()) return E_INVALIDARG;
  }
  const std::int64_t document = s->document.id;
  const std::int64_t started = s->navigations_started;
  emit({{"event", "post-message"},
        {"frame", frame},
        {"document", document},
        {"as_string", as_string},
        {"data", data}});
  post([this, frame, document, started, data] {
    FrameSlot* here = slot(frame);
    if (closed_ || here == nullptr || here->destroyed || here->document.id != document ||
        here->navigations_started != started) {
      emit({{"event", "message-discarded"}, {"frame", frame}, {"document", document}});
      return;
    }
    emit({{"event", "message"}, {"frame", frame}, {"document", document}, {"data", data}});
  });
  return S_OK;
}

// A page script's `window.chrome.webview.postMessage`: "the object parameter is converted to a
// JSON string and is posted asynchronously to the host process"; "If the same page calls
// `postMessage` multiple times, the corresponding `WebMessageReceived` events are guaranteed to
// be fired in the same order." (add_WebMessageReceived)
Json WebView::post_from_page(int frame, std::optional<std::int64_t> document,
                             const std::string& json, bool late, std::wstring navigate_after) {
  FrameSlot* s = slot(frame);
  if (closed_ || s == nullptr) return {{"error", "no such frame"}};
  if (s->destroyed && !late) return {{"error", "the frame is gone"}};
  if (frame != 0 && !frames_have_webview()) {
    return {{"error", "this runtime gives child frames no chrome.webview"}};
  }
  if (document && *document != s->document.id) {
    return {{"error", "that document is not its frame's document"}};
  }
  // "`window.chrome.webview.postMessage` fails by throwing" when IsWebMessageEnabled is FALSE.
  if (!settings_->switch_value("IsWebMessageEnabled")) return {{"error", "postMessage threw"}};
  const Json parsed = Json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return {{"error", "a page's postMessage always sends JSON"}};
  std::optional<std::wstring> text;
  if (parsed.is_string()) text = widen(parsed.get<std::string>());
  // The sender's document: "The URI of the document that sent this web message." (get_Source)
  const std::wstring source = s->document.uri;
  const std::int64_t sender = s->document.id;
  post([this, frame, source, sender, message = widen(json), text, navigate_after] {
    FrameSlot* here = slot(frame);
    if (closed_ || here == nullptr) return;
    auto* args = new WebMessageArgs(source, message, text);
    if (frame == 0) {
      events_.raise<ICoreWebView2WebMessageReceivedEventHandler>(
          "WebMessageReceived", [&](auto* h) { h->Invoke(com(), args->com()); });
    } else if (here->object != nullptr) {
      here->object->events().raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(
          "WebMessageReceived", [&](auto* h) { h->Invoke(here->object->com(), args->com()); });
    }
    args->release();
    emit({{"event", "message-received"}, {"frame", frame}, {"document", sender}});
    // The page navigates its frame right after posting: the navigation reaches the new
    // document before anything the host queued on the loop while it handled the message.
    if (!navigate_after.empty()) {
      immediate_ = true;
      start_navigation(frame, navigate_after, true);
      immediate_ = false;
    }
  });
  return {{"ok", true}, {"document", sender}};
}

// --- frames ---

// "Raised when a new iframe is created." (add_FrameCreated, ICoreWebView2_4). Where the runtime
// has no such event the frame exists all the same, unseen by the host.
Json WebView::create_frame(const std::wstring& name) {
  if (closed_) return {{"error", "closed"}};
  const int id = next_frame_++;
  FrameSlot s;
  s.id = id;
  s.document.id = g_next_document++;
  const bool reported = runtime_has("ICoreWebView2_4", 902);
  if (reported) s.object = new Frame(this, id, name);  // the web view's own reference
  frames_.emplace(id, std::move(s));
  if (reported) {
    Frame* frame = frames_.at(id).object;
    post([this, frame] {
      if (closed_) return;
      auto* args = new FrameCreatedArgs(frame);
      events_.raise<ICoreWebView2FrameCreatedEventHandler>(
          "FrameCreated", [&](auto* h) { h->Invoke(com(), args->com()); });
      args->release();
      emit({{"event", "frame-created"}, {"frame", frame->id()}});
    });
  }
  return {{"frame", id}, {"document", frames_.at(id).document.id}, {"reported", reported}};
}

Json WebView::destroy_frame(int frame) {
  FrameSlot* s = slot(frame);
  if (frame == 0 || s == nullptr || s->destroyed) return {{"error", "no such frame"}};
  s->destroyed = true;
  s->navigation = 0;
  if (s->object != nullptr) {
    Frame* object = s->object;
    object->destroy();
    post([this, object] {
      if (closed_) return;
      // "The Destroyed event is raised when the iframe corresponding to this CoreWebView2Frame
      // object is removed or the document containing that iframe is destroyed."
      object->events().raise<ICoreWebView2FrameDestroyedEventHandler>(
          "Destroyed", [&](auto* h) { h->Invoke(object->com(), nullptr); });
      emit({{"event", "frame-destroyed"}, {"frame", object->id()}});
    });
  }
  return {{"ok", true}};
}

// --- requests ---

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  STANDIN_UI("ICoreWebView2::AddWebResourceRequestedFilter");
  if (closed_) return E_FAIL;
  // "Specifying a `nullptr` for the uri is equivalent to an empty string which matches no URIs."
  filters_.push_back(Filter{uri ? uri : L"", context, 0});
  emit({{"event", "filter"}, {"uri", narrow(uri ? uri : L"")}, {"context", int(context)},
        {"kinds", 0}});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  STANDIN_UI("ICoreWebView2::RemoveWebResourceRequestedFilter");
  const std::wstring text = uri ? uri : L"";
  const auto before = filters_.size();
  std::erase_if(filters_, [&](const Filter& f) { return f.uri == text && f.context == context; });
  return filters_.size() == before ? E_INVALIDARG : S_OK;
}

// "... will let the event to fire for all iframes on the document." Kinds 0 are refused.
HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  STANDIN_UI("ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds");
  if (closed_) return E_FAIL;
  if (int(kinds) == 0) return E_INVALIDARG;
  filters_.push_back(Filter{uri ? uri : L"", context, int(kinds)});
  emit({{"event", "filter"}, {"uri", narrow(uri ? uri : L"")}, {"context", int(context)},
        {"kinds", int(kinds)}});
  return S_OK;
}

// The GA filter fires "only for the main frame and its same-origin iframes".
bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                       int frame) const {
  const std::wstring target = without_fragment(uri);
  const bool same_origin =
      frame == 0 || origin_of(frames_.at(frame).pending_uri.empty() ? frames_.at(frame).document.uri
                                                                    : frames_.at(frame).pending_uri) ==
                        origin_of(frames_.at(0).document.uri);
  for (const Filter& f : filters_) {
    if (f.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && f.context != context) continue;
    if (!glob(f.uri, target)) continue;
    if (f.kinds == 0 && !same_origin) continue;
    if (f.kinds != 0 && frame != 0 &&
        (f.kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) == 0) {
      continue;
    }
    return true;
  }
  return false;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_named(const std::string& name) {
  if (name == "document") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (name == "stylesheet") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (name == "image") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  if (name == "script") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (name == "fetch") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
  if (name == "xhr") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// One request of a page: raised when a filter takes it; the answer is what the handler put,
// once every deferral it took has completed.
void WebView::request(const Json& op, std::function<void(Json)> reply) {
  const std::wstring uri = widen(op.value("uri", ""));
  const int frame = op.value("frame", 0);
  const auto context = context_named(op.value("context", "other"));
  if (closed_ || slot(frame) == nullptr) {
    reply({{"error", "no such frame"}});
    return;
  }
  if (!filtered(uri, context, frame)) {
    reply({{"filtered", false}});
    return;
  }
  auto* request = new Request(uri, widen(op.value("method", "GET")));
  auto* args = new ResourceRequestedArgs(request, context, [reply, uri](Response* response) {
    Json out = response ? response->describe() : Json{{"response", false}};
    out["filtered"] = true;
    out["uri"] = narrow(uri);
    reply(std::move(out));
  });
  events_.raise<ICoreWebView2WebResourceRequestedEventHandler>(
      "WebResourceRequested", [&](auto* h) { h->Invoke(com(), args->com()); });
  args->handlers_returned();
  args->release();
}

// --- new windows and failures ---

// "If you don't set `Handled` to TRUE and don't set `NewWindow`, the target content will be
// opened on a popup window." (NewWindowRequested)
Json WebView::new_window(const Json& op) {
  if (closed_) return {{"error", "closed"}};
  auto* args = new NewWindowArgs(widen(op.value("uri", "")), op.value("user", true));
  events_.raise<ICoreWebView2NewWindowRequestedEventHandler>(
      "NewWindowRequested", [&](auto* h) { h->Invoke(com(), args->com()); });
  const bool handled = args->switch_value("Handled") != FALSE;
  const bool set = args->new_window_set();
  Json out = {{"handled", handled}, {"new_window", set}, {"popup", !handled && !set}};
  emit({{"event", "new-window"}, {"outcome", out}});
  args->release();
  return out;
}

Json WebView::process_failed(const Json& op) {
  if (closed_) return {{"error", "closed"}};
  const auto kind = COREWEBVIEW2_PROCESS_FAILED_KIND(op.value("kind", 0));
  auto* args = new ProcessFailedArgs(kind);
  events_.raise<ICoreWebView2ProcessFailedEventHandler>(
      "ProcessFailed", [&](auto* h) { h->Invoke(com(), args->com()); });
  args->release();
  return {{"ok", true}};
}

// --- the end ---

void WebView::close() {
  if (closed_) return;
  closed_ = true;
  events_.clear();
  for (auto& [id, s] : frames_) {
    if (s.object != nullptr) {
      s.object->close();
      s.object->release();
      s.object = nullptr;
    }
    s.scripts_for_next_document.clear();
  }
  settings_->release();
}

Json WebView::document_json(int frame) const {
  const FrameSlot& s = frames_.at(frame);
  return {{"frame", frame},
          {"document", s.document.id},
          {"uri", narrow(s.document.uri)},
          {"destroyed", s.destroyed}};
}

Json WebView::state() const {
  Json frames = Json::array();
  for (const auto& [id, s] : frames_) frames.push_back(document_json(id));
  Json scripts = Json::array();
  for (const Script& s : scripts_) scripts.push_back({{"id", narrow(s.id)}, {"ready", s.ready}});
  return {{"frames", frames},
          {"scripts", scripts},
          {"settings", closed_ ? Json() : settings_->state()},
          {"closed", closed_},
          {"handlers", events_.total()}};
}

}  // namespace standin
