// What tests look at in the OS, one file per system beside this one (os_probe_linux.cpp,
// os_probe_windows.cpp): thread names and stacks as the OS sees them, standard error redirected
// or missing, the environment, and how an aborted process ends.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

// The calling thread's name as the OS keeps it (the thread description on Windows).
std::string own_os_thread_name();
// Whether the OS keeps a thread's whole name (Windows's thread descriptions), or only the first
// 15 bytes (Linux).
bool os_keeps_whole_thread_names();

// The size of the calling thread's stack reservation in bytes.
std::size_t own_stack_reservation();

// The bytes that the C run time's heaps hand out at this moment (every heap of the process on
// Windows), to tell whether a call allocated.
std::size_t heap_bytes_in_use();

// An id of the calling OS thread, unique among living threads.
std::uint64_t own_thread_id();

// Runs `f` with standard error sent to a temporary file and returns what was written there.
std::string capture_stderr(const std::function<void()>& f);
// Runs `f` with standard error sent to a channel that keeps writes apart; returns the first write.
std::string first_stderr_write(const std::function<void()>& f);
// Runs `f` with no standard error at all.
void without_stderr(const std::function<void()>& f);
// Runs `f` with standard error a pipe whose reading end is closed, so that writes fail.
void with_broken_stderr(const std::function<void()>& f);

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The facility that hash keys should come from here, found out apart from Trellis.
std::string expected_hash_key_source();

// How a process that aborted ends, for EXPECT_EXIT: SIGABRT on Linux, exit code 3 on Windows.
std::function<bool(int)> aborted();

// A stack size that the OS refuses for a new thread, with the error it gives and its text.
struct RefusedStack {
  const char* what;
  std::size_t stack;
  int error;
  std::string text;
};
std::vector<RefusedStack> refused_stacks();

// A child process's end, and what it wrote to standard error.
struct Outcome {
  int exit_code = -1;  // -1 when the process did not exit by itself (Linux: a signal ended it)
  int signal = 0;      // Linux: the signal that ended it
  std::string stderr_text;
};
// Where a child's standard error goes: a pipe that the parent reads, nowhere (closed, or on
// Windows the null handle of a GUI process started without redirection), or a file.
enum class ChildStderr { pipe, none, file };
// Runs the executable `name` that lies beside this test's own executable, with no arguments;
// gives up after 30 s (the child is killed).
Outcome run_beside(const std::string& name, ChildStderr where);
// Whether `outcome` is the abnormal end that follows the stack-overflow report: SIGABRT on Linux,
// the stack-overflow exception's code 0xC00000FD on Windows.
bool ended_by_stack_overflow(const Outcome& outcome);

// For the life of the object, new threads that name no stack size get `bytes` by default, where
// the OS lets a running process say so (Linux). Windows takes the default from the executable,
// whose tests are linked with a small default reservation instead (see tests/program).
class DefaultStackSize {
 public:
  explicit DefaultStackSize(std::size_t bytes);
  ~DefaultStackSize();
  DefaultStackSize(const DefaultStackSize&) = delete;
  DefaultStackSize& operator=(const DefaultStackSize&) = delete;

 private:
  void* saved_ = nullptr;
};

}  // namespace probe
