// The four window commands behind the title bar: each asks the platform for one change of the
// calling window and answers with success or the platform's error text.
#pragma once

#include <string>

#include "trellis/result.hpp"
#include "trellis/window.hpp"

namespace quillet {

// The window whose web view made the call, with that web view.
using AppWindow = trellis::WebviewWindow;

// Success without a value (the page gets JSON null), or failure with the error's text.
using CommandReply = trellis::Result<void, std::string>;

CommandReply desktop_win_minimize(AppWindow window);
// Restores the window when the platform says it is maximised, else maximises it.
CommandReply desktop_win_toggle_maximize(AppWindow window);
// Queues the close on the event loop; the window still exists when this returns.
CommandReply desktop_win_close(AppWindow window);
CommandReply desktop_win_start_drag(AppWindow window);

}  // namespace quillet
