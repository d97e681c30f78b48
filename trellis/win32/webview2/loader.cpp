// Loading WebView2Loader.dll by its full path and asking it for an installed runtime.
#include "loader.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "webview2_host.hpp"
#include "wide_text.hpp"

namespace trellis::win32 {
namespace {

// Formats an HRESULT as "0x" and eight uppercase hex digits, e.g.
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) gives "0x80070002"; the 16-byte buffer holds those 10
// characters and the terminator.
std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The folder of the running executable, with its trailing separator.
std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the buffer's full size when the path was cut short, so the buffer
  // doubles (260, 520, …) until the length comes back smaller.
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Without a separator the result is empty, and the loader path becomes the bare file name.
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

std::string describe_webview2_error(HRESULT result) {
  // Both a failed call and an empty version string (see webview2_runtime_version) end here, as a
  // missing runtime.
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return "No WebView2 runtime was found (" + hex(result) + ")";
  }
  std::string text = "WebView2 failed with " + hex(result);
  wchar_t* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates `message`; it is released with
  // LocalFree below, whether or not any text came back.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::string words = narrow(std::wstring_view(message, length));
    // System messages end in a line break, which would otherwise sit inside the sentence.
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
      words.pop_back();
    }
    if (!words.empty()) text += ": " + words;
  }
  if (message != nullptr) LocalFree(message);
  return text;
}

Result<WebView2Loader> load_webview2_loader(const std::wstring& folder) {
  // `folder` is joined to the file name as it stands, so a given folder needs its trailing
  // separator.
  const std::wstring path = (folder.empty() ? executable_folder() : folder) + kLoaderFile;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    const DWORD error = GetLastError();
    return err("No WebView2 runtime can be used: the WebView2 loader " + narrow(path) +
               " could not be loaded (error " + std::to_string(error) + ")");
  }
  WebView2Loader loader;
  loader.module = module;
  loader.create_environment = reinterpret_cast<WebView2Loader::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version = reinterpret_cast<WebView2Loader::BrowserVersion>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both exports are required; on failure the module is freed again, so nothing stays loaded.
  if (loader.create_environment == nullptr || loader.browser_version == nullptr) {
    FreeLibrary(module);
    return err("No WebView2 runtime can be used: " + narrow(path) +
               " is not the WebView2 loader (an export is missing)");
  }
  return loader;
}

Result<WebView2Loader> executable_webview2_loader() {
  // Kept for the process: the engine's objects live on code of this module.
  static std::mutex mutex;
  static std::optional<WebView2Loader> loaded;
  std::lock_guard lock(mutex);
  // Only a success is cached: after a failure, the next call tries loading again.
  if (loaded) return *loaded;
  auto loader = load_webview2_loader({});
  if (loader) loaded = loader.value();
  return loader;
}

Result<std::string> webview2_runtime_version(const WebView2Loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT result = loader.browser_version(nullptr, &version);
  // The engine's string is taken before the result is checked, on success and on failure alike.
  std::string text = take_engine_string(version);
  if (FAILED(result)) return err(describe_webview2_error(result));
  if (text.empty()) return err(describe_webview2_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  return text;
}

Result<std::string> find_webview2_runtime() {
  auto loader = executable_webview2_loader();
  if (!loader) return Err(std::move(loader).error());
  return webview2_runtime_version(loader.value());
}

}  // namespace trellis::win32
