// Microsoft's WebView2 loader as the program ships it (the SDK's WebView2Loader.dll beside the
// executable): a missing or broken loader and a machine without a runtime are errors that say so.
#include "loader.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "webview2_host.hpp"

namespace trellis::win32 {
namespace {

// Wine's ntdll exports wine_get_version and Windows' ntdll does not, so the export's presence
// tells the two apart.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Makes a folder in the temp directory, ending in a backslash so a file name can be appended. The
// result is not checked, so a folder that is already there is reused.
std::wstring scratch_folder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// There are three outcomes. Under Wine no runtime may be found. On Windows a found version may
// hold only digits, dots, spaces and lowercase letters. Otherwise the message must give the
// not-found HRESULT.
TEST(WebView2Loader, TheShippedLoaderFindsTheRuntimeOrSaysThereIsNone) {
  const auto runtime = find_webview2_runtime();
  if (under_wine()) {
    // Wine has no WebView2 runtime: the loader answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().message, "No WebView2 runtime was found (0x80070002)");
  } else if (runtime) {
    EXPECT_EQ(runtime.value().find_first_not_of("0123456789. abcdefghijklmnopqrstuvwxyz"),
              std::string::npos)
        << runtime.value();
  } else {
    EXPECT_EQ(runtime.error().message, "No WebView2 runtime was found (0x80070002)");
  }
}

TEST(WebView2Loader, AMissingOrBrokenLoaderIsAClearError) {
  const std::wstring empty = scratch_folder(L"trellis-webview2-empty");
  const std::wstring broken = scratch_folder(L"trellis-webview2-broken");
  // The broken case writes a text file under the loader's name, so loading finds a file that is
  // not a library.
  std::ofstream(std::filesystem::path(broken + kLoaderFile)) << "not a library";
  const struct {
    std::wstring folder;
    std::string says;
  } cases[] = {
      {empty, "WebView2Loader.dll could not be loaded (error 126)"},
      {broken, "WebView2Loader.dll could not be loaded (error 193)"},
  };
  for (const auto& c : cases) {
    const auto loader = load_webview2_loader(c.folder);
    ASSERT_FALSE(loader);
    const std::string& message = loader.error().message;
    // Every failure shares one prefix, then names the loader error number of its own case.
    EXPECT_EQ(message.rfind("No WebView2 runtime can be used: the WebView2 loader ", 0), 0u)
        << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  // The file is deleted first because RemoveDirectoryW only removes an empty folder.
  DeleteFileW((broken + kLoaderFile).c_str());
  RemoveDirectoryW(broken.c_str());
  RemoveDirectoryW(empty.c_str());
}

TEST(WebView2Loader, EngineErrorsAreNamed) {
  EXPECT_EQ(describe_webview2_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
            "No WebView2 runtime was found (0x80070002)");
  // An HRESULT with no wording of its own still gets a one-line message that starts with its hex
  // value.
  const std::string denied = describe_webview2_error(E_ACCESSDENIED);
  EXPECT_EQ(denied.rfind("WebView2 failed with 0x80070005", 0), 0u) << denied;
  EXPECT_EQ(denied.find('\n'), std::string::npos) << denied;
}

}  // namespace
}  // namespace trellis::win32
