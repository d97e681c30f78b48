// Panic reports and thread names. A report goes to standard error as a single write so that the
// reports of threads that panic together do not interleave.
#include "trellis/panic.hpp"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace trellis {
namespace {

// The name under which reports show the current thread; absent until the thread is named.
thread_local std::optional<std::string> thread_name;

// Writes all of `data` to standard error. A missing or closed standard error drops the text.
void write_stderr(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (written == 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The OS keeps at most 15 bytes of a thread's name; cut where no UTF-8 sequence is split and stop
// at an embedded NUL, which the OS interface cannot carry.
std::string os_thread_name(const std::string& name) {
  std::size_t end = std::min(name.find('\0'), name.size());
  if (end > 15) {
    end = 15;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  return name.substr(0, end);
}

}  // namespace

void set_current_thread_name(std::string name) {
  std::string os_name = os_thread_name(name);
  thread_name = std::move(name);
  // Naming the OS thread is a courtesy for debuggers and ps; a refusal changes nothing here.
  (void)::pthread_setname_np(::pthread_self(), os_name.c_str());
}

std::string current_thread_name() {
  return thread_name.has_value() ? *thread_name : std::string("<unnamed>");
}

void panic(std::string_view message, SourceLocation where) {
  std::string report;
  report.reserve(64 + message.size());
  report += "thread '";
  report += thread_name.has_value() ? std::string_view(*thread_name) : std::string_view("<unnamed>");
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
  std::abort();
}

}  // namespace trellis
