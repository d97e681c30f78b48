// The error dialog shown when no WebView2 runtime is installed: it says so and links to the
// runtime's download page, which opens through the same path as every other URL.
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
// clang-format on

#include <commctrl.h>

#include <string>

namespace trellis::win32 {
namespace {

HRESULT CALLBACK on_dialog_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification != TDN_HYPERLINK_CLICKED) return S_OK;
  // Nothing may unwind into the dialog's own frames; a link that fails to open leaves the dialog
  // as it is.
  try {
    (void)backend::open_uri(utf8(reinterpret_cast<const wchar_t*>(lparam)));
  } catch (...) {
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  const std::wstring url = utf16(kWebview2DownloadUrl);
  const std::wstring text =
      L"No WebView2 runtime was found. This program needs the Microsoft Edge WebView2 runtime "
      L"to show its window: install it from <a href=\"" +
      url + L"\">" + url + L"</a> and start the program again.";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = text.c_str();
  config.pfCallback = on_dialog_notification;
  // Wide enough (in dialog units) for the link to stand on one line.
  config.cxWidth = 300;
  int button = 0;
  TaskDialogIndirect(&config, &button, nullptr, nullptr);
}

}  // namespace trellis::win32
