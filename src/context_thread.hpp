// The context step of start-up: the ApplicationContext is built once, on a thread of its own with
// an 8 MiB stack, from the AssetTable handed to it; both of the step's failures end the process.
#pragma once

#include <cstddef>
#include <string_view>

#include "asset_table.hpp"
#include "trellis/context.hpp"

namespace quillet {

inline constexpr std::string_view kContextThreadName = "create trellis generated context";
inline constexpr std::size_t kContextStackSize = 8'388'608;
inline constexpr std::string_view kSpawnFailureMessage = "unable to create thread with 8MiB stack";
// Written as one piece after the context thread panicked.
inline constexpr std::string_view kContextPanicLine =
    "the generated Trellis context panicked during creation\n";

// The context thread's body: builds the context from `assets` once and returns it.
trellis::ApplicationContext context_thread_body(AssetTable assets);

using ContextThreadBody = trellis::ApplicationContext (*)(AssetTable);

// Runs `body` (context_thread_body; tests hand in one that also looks around the thread) on the
// context thread and returns the context it built. Thread creation refused: panics with the spawn
// failure message and the OS error. The body panicked: writes the fixed line to standard error and
// ends the process with exit code 101 without unwinding this thread.
trellis::ApplicationContext build_context_on_thread(AssetTable assets,
                                                    ContextThreadBody body = context_thread_body);

}  // namespace quillet
