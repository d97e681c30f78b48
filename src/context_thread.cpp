// The context step. Fault builds of the program (QUILLET_FAULT_SPAWN, QUILLET_FAULT_CONTEXT,
// QUILLET_FAULT_OVERFLOW, QUILLET_FAULT_UNNAMED_OVERFLOW) are compiled from this file to exercise the ways the step ends the
// process; the real program defines none of them.
#include "context_thread.hpp"

#include <string>
#include <utility>

#include "definition/application.hpp"
#include "trellis/panic.hpp"
#include "trellis/process.hpp"
#include "trellis/thread.hpp"

#if defined(QUILLET_FAULT_CONTEXT)
#include "trellis/semver.hpp"
#endif

namespace quillet {
namespace {

#if defined(QUILLET_FAULT_SPAWN)
// More address space than the OS will reserve, so it refuses the thread.
constexpr std::size_t kStackRequest = (~std::size_t{0} >> 1) & ~std::size_t{0xfff};
#else
constexpr std::size_t kStackRequest = kContextStackSize;
#endif

#if defined(QUILLET_FAULT_OVERFLOW) || defined(QUILLET_FAULT_UNNAMED_OVERFLOW)
// Each level keeps a kilobyte of stack in use, so the recursion walks into the guard page.
[[gnu::noinline]] std::size_t recurse(std::size_t depth) {
  if (depth == ~std::size_t{0}) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = frame[0];
  return recurse(depth + 1) + frame[sizeof frame - 1];
}
#endif

}  // namespace

trellis::ApplicationContext context_thread_body(AssetTable assets) {
#if defined(QUILLET_FAULT_CONTEXT)
  // A compiled-in literal that does not parse, as a broken definition would have.
  trellis::SemVer::parse("1.0.0-").unwrap();
#elif defined(QUILLET_FAULT_OVERFLOW)
  // A builder that never stops recursing, as a runaway one would.
  (void)recurse(0);
#elif defined(QUILLET_FAULT_UNNAMED_OVERFLOW)
  // The same on a thread that no one named, whose name nothing has read before the report does.
  auto runaway = trellis::thread::Builder().spawn([] { return recurse(0); });
  if (runaway) (void)std::move(runaway).value().join();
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
    trellis::process::write_stderr(kContextPanicLine);
    trellis::process::exit(101);
  }
  return std::move(joined).value();
}

}  // namespace quillet
