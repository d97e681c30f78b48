// Panic reports and thread names. A report goes to standard error as a single write so that the
// reports of threads that panic together do not interleave.
#include "trellis/panic.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "os.hpp"

namespace trellis {
namespace {

// The name under which reports show the current thread; absent until the thread is named. Fault
// handlers do not read it here: the first use of a thread-local object on a thread may allocate
// (mingw's emulated thread-local storage makes it then; elsewhere its destructor is registered),
// so the OS layer holds a pointer to the name where a handler reaches it as it is.
struct ThreadName {
  std::optional<std::string> name;
  ~ThreadName() { os::publish_thread_report_name(nullptr); }
};
thread_local ThreadName thread_name;

void name_current_thread(std::string name) {
  thread_name.name = std::move(name);
  os::publish_thread_report_name(&*thread_name.name);
}

void write_stderr(const char* data, std::size_t size) noexcept { (void)os::write_stderr(data, size); }

}  // namespace

void set_current_thread_name(std::string name) {
  os::set_thread_os_name(name);
  name_current_thread(std::move(name));
}

std::string current_thread_name() { return std::string(os::current_thread_report_name()); }

namespace os {
void set_current_thread_report_name(std::string name) { name_current_thread(std::move(name)); }
}  // namespace os

void panic(std::string_view message, SourceLocation where) {
  std::string report;
  report.reserve(64 + message.size());
  report += "thread '";
  report += os::current_thread_report_name();
  report += "' panicked at ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ':';
  report += std::to_string(where.column());
  report += ":\n";
  report += message;
  report += '\n';
  write_stderr(report.data(), report.size());
  throw PanicPayload{std::string(message)};
}

void handle_alloc_failure(std::size_t size) noexcept {
  // No allocation here: the heap has just failed us.
  static constexpr char prefix[] = "memory allocation of ";
  static constexpr char suffix[] = " bytes failed\n";
  char line[sizeof prefix + 20 + sizeof suffix];
  char* out = line;
  std::memcpy(out, prefix, sizeof prefix - 1);
  out += sizeof prefix - 1;
  out = std::to_chars(out, out + 20, size).ptr;
  std::memcpy(out, suffix, sizeof suffix - 1);
  out += sizeof suffix - 1;
  write_stderr(line, static_cast<std::size_t>(out - line));
  os::abort_process();
}

}  // namespace trellis
