// The least a Windows program can do to show the error dialog of a missing WebView2 runtime: the
// same task dialog, and nothing before it. quillet.exe's start-up time to its dialog is measured
// against this one's.
// <windows.h> comes before the other Windows headers.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

int main() {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent =
      L"No WebView2 runtime was found. This program needs the Microsoft Edge WebView2 runtime to "
      L"show its window: install it from <a "
      L"href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">https://"
      L"developer.microsoft.com/microsoft-edge/webview2/</a> and start the program again.";
  config.cxWidth = 300;
  int button = 0;
  TaskDialogIndirect(&config, &button, nullptr, nullptr);
  return 101;
}
