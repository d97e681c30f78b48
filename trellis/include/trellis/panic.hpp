// Panics: the fatal error of one thread. A panic writes one report to standard error (the thread's
// name, the source position and the text) and unwinds its thread; thread boundaries stop it.
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace trellis {

// What unwinds a panicking thread. Deliberately not a std::exception: only thread boundaries
// (catch_panic, the thread builder, the process entry) catch it.
struct PanicPayload {
  std::string message;
};

// Writes "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" to standard error in one
// write, then throws PanicPayload.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The full name under which the current thread appears in reports ("main" for the process's main
// thread once named, "<unnamed>" before). Setting it also gives the OS thread the name, cut to the
// 15 bytes Linux allows.
void set_current_thread_name(std::string name);
std::string current_thread_name();

// Runs `f`; a panic that leaves it is stopped here and returned.
template <class F>
std::optional<PanicPayload> catch_panic(F&& f) {
  try {
    std::forward<F>(f)();
    return std::nullopt;
  } catch (PanicPayload& payload) {
    return std::move(payload);
  }
}

// Writes "memory allocation of <size> bytes failed\n" to standard error and aborts.
[[noreturn]] void handle_alloc_failure(std::size_t size) noexcept;

}  // namespace trellis
