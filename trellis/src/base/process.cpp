// The process interface over the OS services of os_<system>.cpp.
#include "trellis/process.hpp"

#include <string>

#include "os.hpp"
#include "trellis/panic.hpp"

namespace trellis::process {

void init_main_thread() {
  // Reports name the thread; the OS keeps the name it gave the process's first thread.
  os::set_current_thread_report_name("main");
  os::arm_overflow_report_process();
}

void write_stderr(std::string_view text) {
  if (int error = os::write_stderr(text.data(), text.size()); error != 0) {
    panic("failed printing to stderr: " + os::error_text(error));
  }
}

void exit(int code) { os::exit_process(code); }

std::vector<std::string> command_line_args() { return os::command_line_args(); }
std::optional<std::filesystem::path> executable_path() { return os::executable_path(); }
bool on_main_thread() { return os::on_main_thread(); }
void set_env(const std::string& name, const std::string& value) { os::set_env(name, value); }

}  // namespace trellis::process
