// A web view whose web content process ended (it crashed, or the system ended it for its memory)
// would keep showing its last picture and take no input. It loads its first page again, which
// starts a new content process: the window's page and everything in it come back. A process that
// keeps ending is not restarted for ever: past kMaxReloads within kReloadPeriod the view stays as
// it is and standard error says why.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <string>

#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

constexpr std::size_t kMaxReloads = 3;
constexpr gint64 kReloadPeriod = 60 * G_USEC_PER_SEC;
constexpr const char* kRecoveryKey = "trellis-process-recovery";

// When the view's content process ended, most recent last, within the last period.
struct Recovery {
  std::deque<gint64> ends;
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "was ended for exceeding its memory limit";
    default:
      return "was ended";
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  WindowRecord* record = find_window_by_view(view);
  if (record == nullptr) return;  // the window is going: nothing to bring back
  auto* recovery = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  if (recovery == nullptr) return;
  const gint64 now = g_get_monotonic_time();
  while (!recovery->ends.empty() && now - recovery->ends.front() >= kReloadPeriod) {
    recovery->ends.pop_front();
  }
  recovery->ends.push_back(now);
  const std::string& label = record->setup.label;
  const std::size_t count = recovery->ends.size();
  if (count > kMaxReloads) {
    std::fprintf(stderr,
                 "trellis: the web content process of window `%s` %s, its %zuth end within %d s; "
                 "the page is not loaded again: close the window and start the program again\n",
                 label.c_str(), reason_text(reason), count, int(kReloadPeriod / G_USEC_PER_SEC));
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr,
               "trellis: the web content process of window `%s` %s; loading its page again "
               "(%zu of at most %zu times within %d s)\n",
               label.c_str(), reason_text(reason), count, kMaxReloads,
               int(kReloadPeriod / G_USEC_PER_SEC));
  std::fflush(stderr);
  webkit_web_view_load_uri(view, record->setup.url.c_str());
}

}  // namespace

void connect_process_recovery(WindowRecord& record) {
  g_object_set_data_full(G_OBJECT(record.view), kRecoveryKey, new Recovery,
                         [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(record.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
}

}  // namespace trellis::gtk
