// The application's command handler: claims the four window commands and answers each once;
// every other name is declined unanswered, for the bridge to answer.
#pragma once

#include "trellis/invoke.hpp"

namespace quillet {

// True when the call's name is one of the four window commands (the call has then been answered
// exactly once); false otherwise (released unanswered). Never throws to the bridge.
bool dispatch_window_command(trellis::Invoke invoke);

// The same handler as a one-shot entry: takes the call into its own storage and dispatches it.
bool dispatch_window_command_once(trellis::Invoke invoke);

}  // namespace quillet
