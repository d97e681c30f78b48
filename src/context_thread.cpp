// The context step. Fault builds of the program (QUILLET_FAULT_SPAWN, QUILLET_FAULT_CONTEXT) are
// compiled from this file to exercise the two ways the step ends the process; the real program
// defines neither.
#include "context_thread.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "definition/application.hpp"
#include "trellis/panic.hpp"
#include "trellis/thread.hpp"

#if defined(QUILLET_FAULT_CONTEXT)
#include "trellis/semver.hpp"
#endif

namespace quillet {
namespace {

#if defined(QUILLET_FAULT_SPAWN)
// More address space than the OS will reserve, so pthread_create refuses the thread.
constexpr std::size_t kStackRequest = (~std::size_t{0} >> 1) & ~std::size_t{0xfff};
#else
constexpr std::size_t kStackRequest = kContextStackSize;
#endif

// One write(2); no standard error is not an error. A write that fails otherwise panics on the
// calling thread, which then leaves run like any other start-up panic.
void write_line_to_stderr(std::string_view line) {
  for (;;) {
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written >= 0 && static_cast<std::size_t>(written) == line.size()) return;
    if (written >= 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EBADF) return;
    trellis::panic(std::string("failed printing to stderr: ") + std::strerror(errno));
  }
}

}  // namespace

trellis::ApplicationContext context_thread_body(AssetTable assets) {
#if defined(QUILLET_FAULT_CONTEXT)
  // A compiled-in literal that does not parse, as a broken definition would have.
  trellis::SemVer::parse("1.0.0-").unwrap();
#endif
  return build_application_context(std::move(assets));
}

trellis::ApplicationContext build_context_on_thread(AssetTable assets, ContextThreadBody body) {
  auto spawned = trellis::thread::Builder()
                     .name(std::string(kContextThreadName))
                     .stack_size(kStackRequest)
                     .spawn([body, assets]() mutable { return body(std::move(assets)); });
  if (!spawned) {
    trellis::panic(std::string(kSpawnFailureMessage) + ": " + spawned.error().display());
  }
  auto joined = std::move(spawned).value().join();
  if (!joined) {
    // The context thread has reported its panic; nothing here is unwound or released.
    write_line_to_stderr(kContextPanicLine);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(joined).value();
}

}  // namespace quillet
