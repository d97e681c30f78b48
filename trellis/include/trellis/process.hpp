// The process: its main thread, standard error, and its end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellis::process {

// Called first thing on the main thread: names it "main" in reports (its OS name stays the
// executable's) and arms the stack-overflow report. A thread that exhausts its stack then writes
// "thread '<name>' has overflowed its stack" and a line saying the run time aborts, and the
// process ends abnormally; threads spawned by trellis::thread are armed as they start.
void init_main_thread();

// Writes `text` to standard error as one piece, unbuffered. Without standard error (the usual
// case for a Windows GUI process started without redirection, or a closed one) it returns at once
// without effect; any other failure panics with "failed printing to stderr: " and the OS's text.
void write_stderr(std::string_view text);

// Runs the run-time clean-up once (the C streams are flushed), then ends the process with `code`
// (ExitProcess on Windows). Unwinds nothing and runs no static destructors.
[[noreturn]] void exit(int code);

// The process's command-line arguments as the OS gave them, the program's name first (UTF-8).
std::vector<std::string> command_line_args();

// The path of the running executable, where the OS tells it.
std::optional<std::filesystem::path> executable_path();

// Whether the calling thread is the process's first thread.
bool on_main_thread();

// Sets the environment variable `name` of this process (and of processes it starts).
void set_env(const std::string& name, const std::string& value);

}  // namespace trellis::process
