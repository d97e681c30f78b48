// Panics: the fatal error of one thread. A panic writes one report to standard error (the thread's
// name, the source position and the text) and unwinds its thread; thread boundaries stop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace trellis {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Clang before 15 cannot provide std::source_location with libstdc++; its builtins give the same
// facts, evaluated at the caller's position when used as default arguments.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

// What unwinds a panicking thread. Deliberately not a std::exception: only thread boundaries
// (catch_panic, the thread builder, the process entry) catch it.
struct PanicPayload {
  std::string message;
};

// Writes "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" to standard error in one
// write, then throws PanicPayload.
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// The full name under which the current thread appears in reports ("main" for the process's main
// thread once named, "<unnamed>" before). Setting it also gives the OS thread the name: cut to the
// 15 bytes Linux allows, or whole as the thread description on Windows, where it has them.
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
