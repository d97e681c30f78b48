// Writes what the WebView2 runtime check finds on this machine: "found <version>", or the error
// that start-up reports after the dialog. The end-to-end test compares the program's report with
// it.
#include <cstdio>

#include "win32/webview2/webview2_host.hpp"

int main() {
  auto runtime = trellis::win32::find_webview2_runtime();
  if (runtime) {
    std::printf("found %s\n", runtime.value().c_str());
  } else {
    std::printf("%s\n", runtime.error().message.c_str());
  }
  return 0;
}
