// Microsoft's WebView2 loader, as the SDK ships it (WebView2Loader.dll), reached by its full path
// beside the executable, so that a missing DLL is an error of ours and not the system loader's.
#pragma once

#include <windows.h>

#include <string>

#include "trellis/result.hpp"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace trellis::win32 {

inline constexpr const wchar_t* kLoaderFile = L"WebView2Loader.dll";

struct WebView2Loader {
  using CreateEnvironment = HRESULT(WINAPI*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  using BrowserVersion = HRESULT(WINAPI*)(PCWSTR browser_folder, LPWSTR* version);

  HMODULE module = nullptr;
  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

// The loader in `folder` (a path ending in a separator, or empty for the executable's folder).
Result<WebView2Loader> load_webview2_loader(const std::wstring& folder);
// The loader beside the executable, loaded once for the process.
Result<WebView2Loader> executable_webview2_loader();
// The installed runtime's version through `loader`, or the error that says none was found. The
// browser folder is the loader's own choice (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the
// installed Evergreen runtime).
Result<std::string> webview2_runtime_version(const WebView2Loader& loader);
// What a failed HRESULT of the loader or the engine means, in words.
std::string describe_webview2_error(HRESULT result);

}  // namespace trellis::win32
