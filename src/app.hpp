// The program's main function and its start-up routine.
#pragma once

namespace quillet {

// Calls run; nothing else.
void app_main();

// Assembles the application (opener plugin, window-command handler, the context built on its
// own thread) and runs its event loop on the main thread. Never returns: the loop ends the
// process, and a failed start-up step panics or ends the process with exit code 101.
[[noreturn]] void run();

}  // namespace quillet
