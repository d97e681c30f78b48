// What the base needs of the operating system, one file per system beside this one
// (os_linux.cpp, os_windows.cpp). Internal to Trellis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellis::os {

// Writes all of `data` to standard error, unbuffered. Standard error missing or closed: returns at
// once. Result: 0 on success (or with nothing to write to), else the OS's error code.
int write_stderr(const char* data, std::size_t size) noexcept;
// The OS's text for an error code (errno on Linux, GetLastError on Windows).
std::string error_text(int code);

// Gives the calling OS thread `name` where the system keeps thread names (a courtesy for
// debuggers and process viewers: a refusal changes nothing). Linux keeps 15 bytes.
void set_thread_os_name(const std::string& name);

// Fills `out` with `size` bytes from the OS's random generator; panics if there is none.
void fill_random(std::uint8_t* out, std::size_t size);
// The facility that fill_random draws from in this process.
std::string_view random_source();

// Memory aligned to `alignment` (a power of two, at least a pointer's size), or null; given back
// with free_aligned alone.
void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept;
void free_aligned(void* p) noexcept;

// Ends the process abnormally at once, as abort does, without any message of the run time's.
[[noreturn]] void abort_process() noexcept;

// The run-time clean-up, then the end of the process with `code`.
[[noreturn]] void exit_process(int code);

// See trellis/process.hpp.
std::vector<std::string> command_line_args();
std::optional<std::filesystem::path> executable_path();
bool on_main_thread();
void set_env(const std::string& name, const std::string& value);

// Arms the stack-overflow report for the process (once) and for the calling thread.
void arm_overflow_report_process();
// Arms it for the calling thread, while the returned token lives; nothing when the process is
// not armed. Released by disarm_overflow_report_thread.
void* arm_overflow_report_thread();
void disarm_overflow_report_thread(void* token);

// The name of a thread that was never named, in reports.
inline constexpr std::string_view kUnnamedThread = "<unnamed>";
// The calling thread's name as reports show it, without allocating (for fault handlers): what
// publish_thread_report_name last gave on this thread, else kUnnamedThread.
std::string_view current_thread_report_name() noexcept;
// Makes `*name` the calling thread's name in reports (null: none), kept in storage of the OS's own
// that a fault handler reads without allocating. `*name` stays unchanged while it is published.
void publish_thread_report_name(const std::string* name) noexcept;
// Names the calling thread in reports only, leaving its OS name as it is.
void set_current_thread_report_name(std::string name);

}  // namespace trellis::os
