// The loader's two exports, the environment, and how creation succeeds or fails by the settings.
#include <cstdio>
#include <cstdlib>

#include "standin.hpp"
// After <windows.h>, which standin.hpp brings.
#include <commctrl.h>

namespace standin {
namespace {

std::vector<std::function<void()>> g_held_environment;

// The SDK build that added each interface that is answered by version.
struct Introduced {
  const IID* iid;
  const char* name;
  int sdk_build;
};

}  // namespace

Config& config() {
  static Config the_config;
  return the_config;
}

void load_config() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  const char* text = environment_variable("TRELLIS_STANDIN_CONFIG");
  if (text == nullptr) return;
  std::string all(text);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    if (key == "version") {
      config().version = widen(value);
      // The build is the version's third field: 122.0.2365.46 -> 2365.
      int fields[4] = {};
      std::sscanf(value.c_str(), "%d.%d.%d.%d", &fields[0], &fields[1], &fields[2], &fields[3]);
      config().build = fields[2];
    } else if (key == "environment") {
      config().environment = value;
    } else if (key == "controller") {
      config().controller = value;
    } else if (key == "withhold") {
      std::size_t from = 0;
      while (from < value.size()) {
        std::size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        config().withheld.push_back(value.substr(from, comma - from));
        from = comma + 1;
      }
    }
  }
}

bool runtime_has(const char* name, int sdk_build) {
  for (const std::string& withheld : config().withheld) {
    if (withheld == name) return false;
  }
  return config().build >= sdk_build;
}

std::optional<HRESULT> failure_code(const std::string& mode, const char* prefix) {
  const std::string start = std::string(prefix) + ":";
  if (mode.rfind(start, 0) != 0) return std::nullopt;
  return HRESULT(std::strtoul(mode.c_str() + start.size(), nullptr, 0));
}

Environment* g_last_environment = nullptr;

Environment::Environment() : Object("Environment") { g_last_environment = this; }

bool Environment::answers(REFIID riid) const {
  return IsEqualIID(riid, IID_ICoreWebView2Environment);
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  STANDIN_UI("Environment::get_BrowserVersionString");
  return give_string(config().version, version);
}

// A creation under way watches its parent window: "The creation will fail with `E_ABORT` if
// `parentWindow` is destroyed before the creation is finished. If this is caused by a call to
// `DestroyWindow`, the creation completed handler will be invoked before `DestroyWindow`
// returns" (CreateCoreWebView2Controller).
LRESULT CALLBACK Environment::parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                          UINT_PTR id, DWORD_PTR environment) {
  if (message == WM_DESTROY) {
    RemoveWindowSubclass(hwnd, parent_proc, id);
    reinterpret_cast<Environment*>(environment)->complete_controller(id, true);
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  STANDIN_UI("Environment::CreateCoreWebView2Controller");
  if (handler == nullptr) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  emit({{"event", "create-controller"}});
  const std::string& mode = config().controller;
  if (auto code = failure_code(mode, "fail-sync")) return *code;
  const UINT_PTR id = next_creation_++;
  creations_[id] = Creation{parent, handler};
  SetWindowSubclass(parent, parent_proc, id, reinterpret_cast<DWORD_PTR>(this));
  if (mode == "hold") {
    emit({{"event", "controller-held"}});
    return S_OK;
  }
  post([this, id] { complete_controller(id, false); });
  return S_OK;
}

void Environment::release_held_controller() {
  std::vector<UINT_PTR> ids;
  for (const auto& [id, creation] : creations_) ids.push_back(id);
  for (UINT_PTR id : ids) post([this, id] { complete_controller(id, false); });
}

void Environment::complete_controller(UINT_PTR id, bool parent_destroyed) {
  const auto found = creations_.find(id);
  if (found == creations_.end()) return;
  const Creation creation = found->second;
  creations_.erase(found);
  if (!parent_destroyed) RemoveWindowSubclass(creation.parent, parent_proc, id);
  if (parent_destroyed || !IsWindow(creation.parent)) {
    emit({{"event", "controller-created"}, {"result", long(E_ABORT)}});
    creation.handler->Invoke(E_ABORT, nullptr);
    return;
  }
  if (auto code = failure_code(config().controller, "fail")) {
    emit({{"event", "controller-created"}, {"result", long(*code)}});
    creation.handler->Invoke(*code, nullptr);
    return;
  }
  auto* controller = new Controller(creation.parent, this);
  emit({{"event", "controller-created"}, {"result", 0}});
  creation.handler->Invoke(S_OK, controller->com());
  controller->release();  // the host took its own reference if it keeps it
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  STANDIN_UI("Environment::CreateWebResourceResponse");
  return give(new Response(content, status, reason ? reason : L"", headers ? headers : L""),
              response);
}

void release_held_environment() {
  for (auto& go : std::exchange(g_held_environment, {})) post(std::move(go));
}

}  // namespace standin

using namespace standin;

// "If `CoInitializeEx` did not run or previously ran with `COINIT_MULTITHREADED`,
// `CreateCoreWebView2EnvironmentWithOptions` fails with ... CO_E_NOTINITIALIZED ...
// RPC_E_CHANGED_MODE" (CreateCoreWebView2EnvironmentWithOptions).
static HRESULT apartment_check() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT result = CoGetApartmentType(&type, &qualifier);
  if (result == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
  if (FAILED(result)) return result;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  load_config();
  if (handler == nullptr) return E_POINTER;
  if (const HRESULT apartment = apartment_check(); FAILED(apartment)) return apartment;
  // The thread that creates the environment is the one every object belongs to.
  if (ui_thread() == 0) {
    set_ui_thread(GetCurrentThreadId());
    watch_string_frees();
    connect_driver();
  }
  STANDIN_UI("CreateCoreWebView2EnvironmentWithOptions");
  emit({{"event", "create-environment"},
        {"browser_folder", browser_folder ? narrow(browser_folder) : ""},
        {"user_data_folder", user_data_folder ? narrow(user_data_folder) : ""},
        {"options", options != nullptr}});
  // "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)": no runtime where the loader looks.
  if (config().version == L"none") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::string& mode = config().environment;
  if (auto code = failure_code(mode, "fail")) return *code;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  auto complete = [keep] {
    if (auto code = failure_code(config().environment, "fail-async")) {
      emit({{"event", "environment-created"}, {"result", long(*code)}});
      keep->Invoke(*code, nullptr);
      return;
    }
    auto* environment = new Environment();
    emit({{"event", "environment-created"}, {"result", 0}});
    keep->Invoke(S_OK, environment->com());
    environment->release();
  };
  if (mode == "hold") {
    g_held_environment.push_back(complete);
    emit({{"event", "environment-held"}});
  } else {
    post(complete);
  }
  return S_OK;
}

// "Get the browser version info including channel name if it is not the WebView2 Runtime ...
// The caller must free the returned string with `CoTaskMemFree`."
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  load_config();
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (config().version == L"none") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Before the environment exists, no thread owns the strings: they are counted all the same
  // once the spy is installed; this one is freed before it could be.
  auto* copy = static_cast<wchar_t*>(
      CoTaskMemAlloc((config().version.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  config().version.copy(copy, config().version.size());
  copy[config().version.size()] = L'\0';
  *version = copy;
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) write_report();
  return TRUE;
}
