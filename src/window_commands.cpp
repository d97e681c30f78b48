// The window commands. They run on the event-loop thread, where the platform carries each request
// out before it returns (the close excepted), so their effects precede the page's reply.
#include "window_commands.hpp"

#include <utility>

namespace quillet {
namespace {

CommandReply reply_of(trellis::Result<void, trellis::RuntimeError> result) {
  if (result) return {};
  return trellis::Err{result.error().display()};
}

}  // namespace

CommandReply desktop_win_minimize(AppWindow window) { return reply_of(window.minimize()); }

CommandReply desktop_win_toggle_maximize(AppWindow window) {
  // The answer of this very query decides; a failed query sends nothing else.
  auto maximized = window.is_maximized();
  if (!maximized) return trellis::Err{maximized.error().display()};
  return reply_of(maximized.value() ? window.unmaximize() : window.maximize());
}

CommandReply desktop_win_close(AppWindow window) { return reply_of(window.close()); }

CommandReply desktop_win_start_drag(AppWindow window) { return reply_of(window.start_dragging()); }

}  // namespace quillet
