// The base's OS services on Windows: standard error as a GUI-subsystem process has it, thread
// descriptions, random bytes, process exit and the stack-overflow report (the stack-overflow
// exception, seen by a vectored handler).
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <malloc.h>
#include <shellapi.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os.hpp"
#include "trellis/panic.hpp"

namespace trellis::os {

namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

// Functions that not every Windows version has, looked up once.
template <class F>
F lookup(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (handle == nullptr) handle = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace

int write_stderr(const char* data, std::size_t size) noexcept {
  // A GUI-subsystem process started without redirection has no standard error at all.
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      // A handle that was closed behind the process's back counts as no standard error.
      return error == ERROR_INVALID_HANDLE ? 0 : static_cast<int>(error);
    }
    if (written == 0) return static_cast<int>(ERROR_WRITE_FAULT);
    data += written;
    size -= written;
  }
  return 0;
}

std::string error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "os error " + std::to_string(code);
  return text;
}

void set_thread_os_name(const std::string& name) {
  // Windows 10 1607 and later; older systems keep no thread names.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = lookup<SetDescription>(L"kernel32.dll", "SetThreadDescription");
  if (set_description == nullptr) return;
  const std::wstring wide = widen(std::string_view(name).substr(0, name.find('\0')));
  (void)set_description(::GetCurrentThread(), wide.c_str());
}

namespace {

// ProcessPrng: the system's own generator, which cannot fail (Windows 10 and later). Where the
// system lacks it (Wine has none), BCryptGenRandom with the system-preferred generator.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
  static const auto fn = lookup<ProcessPrngFn>(L"bcryptprimitives.dll", "ProcessPrng");
  return fn;
}

}  // namespace

void fill_random(std::uint8_t* out, std::size_t size) {
  if (auto prng = process_prng()) {
    prng(out, size);
    return;
  }
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    panic(std::string("failed to draw random hash keys: BCryptGenRandom failed with ") + code);
  }
}

std::string_view random_source() { return process_prng() ? "ProcessPrng" : "BCryptGenRandom"; }

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  return ::_aligned_malloc(size, alignment);
}

void free_aligned(void* p) noexcept { ::_aligned_free(p); }

void abort_process() noexcept {
  // The C run time's abort would first write its own lines to standard error. This is the rest
  // of what it does: the SIGABRT handler, if any, then the end with exit code 3.
  std::raise(SIGABRT);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  ::ExitProcess(3);
}

void exit_process(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

std::vector<std::string> command_line_args() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace {
// Static initialisation runs on the process's first thread, before main.
const DWORD main_thread_id = ::GetCurrentThreadId();
}  // namespace

bool on_main_thread() { return ::GetCurrentThreadId() == main_thread_id; }

void set_env(const std::string& name, const std::string& value) {
  // Both the C run time's copy and the process's own block, which the OS's loaders read.
  (void)::_wputenv_s(widen(name).c_str(), widen(value).c_str());
  (void)::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

// --- The thread's name in reports --------------------------------------------------------------
// mingw emulates thread-local storage: a thread's first use of a thread-local variable allocates
// it, which the stack-overflow handler cannot afford. The name is reached through a slot of the
// system's own thread-local storage instead, taken when the first name is published; TlsGetValue
// reads a slot as it is.

namespace {
std::atomic<DWORD> report_name_slot{TLS_OUT_OF_INDEXES};

DWORD report_slot() {
  DWORD slot = report_name_slot.load();
  if (slot != TLS_OUT_OF_INDEXES) return slot;
  const DWORD fresh = ::TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) return fresh;
  if (!report_name_slot.compare_exchange_strong(slot, fresh)) {
    ::TlsFree(fresh);  // another thread's came first
    return slot;
  }
  return fresh;
}
}  // namespace

std::string_view current_thread_report_name() noexcept {
  const DWORD slot = report_name_slot.load();
  const auto* name =
      slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<const std::string*>(::TlsGetValue(slot));
  return name != nullptr ? std::string_view(*name) : kUnnamedThread;
}

void publish_thread_report_name(const std::string* name) noexcept {
  if (name == nullptr && report_name_slot.load() == TLS_OUT_OF_INDEXES) return;
  const DWORD slot = report_slot();
  if (slot != TLS_OUT_OF_INDEXES) (void)::TlsSetValue(slot, const_cast<std::string*>(name));
}

// --- Stack overflow ----------------------------------------------------------------------------
// The system raises EXCEPTION_STACK_OVERFLOW when a thread runs into its stack's guard page. The
// vectored handler writes the report and ends the process at once with the exception's code: what
// is left of the stack is too little to trust the search for handlers, unwinding or a debugger's
// start with (under Wine they hang). The handler itself runs on the guarantee that each armed
// thread keeps beyond the guard page.

namespace {

std::atomic<bool> process_armed = false;
constexpr ULONG kStackGuarantee = 0x5000;

void append(char*& out, const char* end, std::string_view text) {
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(end - out));
  std::memcpy(out, text.data(), n);
  out += n;
}

LONG CALLBACK overflow_handler(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    char line[512];
    char* out = line;
    const char* end = line + sizeof line;
    append(out, end, "thread '");
    append(out, end, current_thread_report_name());
    append(out, end, "' has overflowed its stack\nfatal runtime error: stack overflow, aborting\n");
    (void)write_stderr(line, static_cast<std::size_t>(out - line));
    ::TerminateProcess(::GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void guarantee_stack() {
  ULONG size = kStackGuarantee;
  (void)::SetThreadStackGuarantee(&size);
}

}  // namespace

void arm_overflow_report_process() {
  if (!process_armed.exchange(true)) (void)::AddVectoredExceptionHandler(0, overflow_handler);
  guarantee_stack();
}

void* arm_overflow_report_thread() {
  if (process_armed) guarantee_stack();
  return nullptr;  // nothing to give back when the thread ends
}

void disarm_overflow_report_thread(void*) {}

}  // namespace trellis::os
