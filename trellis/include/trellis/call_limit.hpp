// How much one page call may carry to the application, and the error a larger call gets. The
// web-process extension refuses a larger call before it leaves the web process, and the runtime
// refuses one that arrives all the same before it reads any of it.
#pragma once

#include <cstddef>

namespace trellis {

// The UTF-8 bytes of a call's command name, argument text and header text together: 1 MiB. The
// window's own page sends calls of a few dozen bytes; the service's application sends labels,
// paths, URLs and event payloads of a few kilobytes at most. A call passes through a dozen copies
// and two JSON parsers on its way (the engine's messages, the runtime's parse, the answer's text),
// so its size sets how long it holds both processes' main threads: at 1 MiB that stays in the tens
// of milliseconds on a busy machine, while a page could otherwise stall the window for seconds.
inline constexpr std::size_t kMaxCallBytes = 1024 * 1024;

inline constexpr const char* kCallTooLargeError =
    "invalid arguments: the call carries more than 1048576 bytes, the most one call may carry";

}  // namespace trellis
