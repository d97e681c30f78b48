// The base's OS services on Linux: standard error, thread names, random bytes, process exit and
// the stack-overflow report (a guard-page fault seen on an alternate signal stack).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "os.hpp"
#include "trellis/panic.hpp"

namespace trellis::os {

int write_stderr(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      // No standard error (closed, or never opened) is not an error.
      return errno == EBADF ? 0 : errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

std::string error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

void set_thread_os_name(const std::string& name) {
  // Cut where no UTF-8 sequence is split, and stop at an embedded NUL, which the call cannot carry.
  std::size_t end = std::min(name.find('\0'), name.size());
  if (end > 15) {
    end = 15;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  const std::string os_name = name.substr(0, end);
  (void)::pthread_setname_np(::pthread_self(), os_name.c_str());
}

namespace {

std::atomic<bool> urandom_used = false;

bool read_urandom(std::uint8_t* out, std::size_t size) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t got = ::read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return true;
}

}  // namespace

void fill_random(std::uint8_t* out, std::size_t size) {
  std::uint8_t* cursor = out;
  std::size_t left = size;
  while (left > 0) {
    ssize_t got = ::getrandom(cursor, left, 0);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // Kernels without the call, or sandboxes that forbid it, still offer the device.
      if ((error == ENOSYS || error == EPERM) && read_urandom(cursor, left)) {
        urandom_used = true;
        return;
      }
      panic(std::string("failed to draw random hash keys: ") + std::strerror(error));
    }
    cursor += got;
    left -= static_cast<std::size_t>(got);
  }
}

std::string_view random_source() { return urandom_used ? "/dev/urandom" : "getrandom"; }

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void free_aligned(void* p) noexcept { std::free(p); }

void abort_process() noexcept { std::abort(); }

void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::vector<std::string> command_line_args() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

// --- The thread's name in reports --------------------------------------------------------------
// A thread-local pointer: constant-initialised and trivially destroyed, so a read is a plain load,
// where a thread-local object with a destructor would register it (and allocate) on first use.

namespace {
thread_local const std::string* report_name = nullptr;
}  // namespace

std::string_view current_thread_report_name() noexcept {
  const std::string* name = report_name;
  return name != nullptr ? std::string_view(*name) : kUnnamedThread;
}

void publish_thread_report_name(const std::string* name) noexcept { report_name = name; }

// --- Stack overflow ----------------------------------------------------------------------------
// A thread that runs into its stack's guard page faults with SIGSEGV (or SIGBUS). The handler runs
// on a stack of its own, tells the fault at the guard apart from any other, reports it and aborts;
// any other fault goes on to the default action.

namespace {

std::atomic<bool> process_armed = false;

// The calling thread's guard page range, [low, high); both 0 until the thread is armed.
thread_local std::uintptr_t guard_low = 0;
thread_local std::uintptr_t guard_high = 0;

struct AltStack {
  void* base = nullptr;
  std::size_t size = 0;
};

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void append(char*& out, const char* end, std::string_view text) {
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(end - out));
  std::memcpy(out, text.data(), n);
  out += n;
}

extern "C" void overflow_signal_handler(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (guard_low != 0 && address >= guard_low && address < guard_high) {
    char line[512];
    char* out = line;
    const char* end = line + sizeof line;
    append(out, end, "thread '");
    append(out, end, current_thread_report_name());
    append(out, end, "' has overflowed its stack\nfatal runtime error: stack overflow, aborting\n");
    (void)write_stderr(line, static_cast<std::size_t>(out - line));
    std::abort();
  }
  // Not an overflow: let the fault take its ordinary course when the instruction runs again.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Records the guard range of the calling thread. Threads of the pthread library have their guard
// right below the stack's lowest address; the main thread's guard is the gap the kernel keeps
// below its stack, of which the first page counts.
void record_guard() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* stack_addr = nullptr;
  std::size_t stack_size = 0;
  std::size_t guard_size = 0;
  ::pthread_attr_getstack(&attr, &stack_addr, &stack_size);
  ::pthread_attr_getguardsize(&attr, &guard_size);
  ::pthread_attr_destroy(&attr);
  const auto low = reinterpret_cast<std::uintptr_t>(stack_addr);
  guard_low = low - std::max(guard_size, page_size());
  guard_high = low;
}

AltStack* make_alt_stack() {
  // One inaccessible page below, so that an overflow of the handler itself faults too.
  const std::size_t page = page_size();
  const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  void* mapping = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size + page);
    return nullptr;
  }
  record_guard();
  return new AltStack{mapping, size + page};
}

}  // namespace

void arm_overflow_report_process() {
  if (!process_armed.exchange(true)) {
    struct sigaction action {};
    action.sa_sigaction = overflow_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
  }
  // The calling thread (the main thread) keeps its stack for the life of the process.
  (void)make_alt_stack();
}

void* arm_overflow_report_thread() {
  if (!process_armed) return nullptr;
  return make_alt_stack();
}

void disarm_overflow_report_thread(void* token) {
  auto* alt = static_cast<AltStack*>(token);
  if (alt == nullptr) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  ::sigaltstack(&disable, nullptr);
  ::munmap(alt->base, alt->size);
  delete alt;
  guard_low = 0;
  guard_high = 0;
}

}  // namespace trellis::os
