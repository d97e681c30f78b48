// The OS probes of the tests on Windows.
#include <windows.h>

#include <stdlib.h>

#include <atomic>
#include <limits>
#include <string>

#include "os_probe.hpp"

namespace probe {

std::size_t heap_bytes_in_use() {
  HANDLE heaps[256];
  // The return value is the total number of heaps, which can exceed the 256 handles stored, so the
  // loop stops at both bounds.
  const DWORD count = ::GetProcessHeaps(256, heaps);
  std::size_t total = 0;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    // Locking holds the heap still during the walk; a heap that cannot be locked is left out of
    // the total.
    if (!::HeapLock(heaps[i])) continue;
    // A zeroed entry (lpData null) starts HeapWalk at the heap's first entry; it returns FALSE
    // past the last.
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    }
    ::HeapUnlock(heaps[i]);
  }
  return total;
}
namespace {

std::string narrow(const wchar_t* text) {
  // A length of -1 makes the count include the terminator, so "ab" gives n = 3 and a 2-byte
  // string; n of 0 (failure) or 1 (empty text) yields an empty result.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  // Same counting as narrow: n includes the terminator, and a failed conversion (n = 0) gives an
  // empty string.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// Puts `handle` in place of standard error while `f` runs.
void with_stderr(HANDLE handle, const std::function<void()>& f) {
  // Only the handle that GetStdHandle returns is swapped, and the earlier one comes back after f.
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, handle);
  f();
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
}

}  // namespace

std::string own_os_thread_name() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time; when kernel32 does not export GetThreadDescription, the name is empty.
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return {};
  PWSTR description = nullptr;
  if (FAILED(get(::GetCurrentThread(), &description))) return {};
  std::string name = narrow(description);
  ::LocalFree(description);
  return name;
}

bool os_keeps_whole_thread_names() { return true; }

std::size_t own_stack_reservation() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  // low and high bound the whole reserved stack region, not just its committed part.
  return static_cast<std::size_t>(high - low);
}

std::uint64_t own_thread_id() { return ::GetCurrentThreadId(); }

std::string capture_stderr(const std::function<void()>& f) {
  wchar_t dir[MAX_PATH];
  wchar_t path[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  ::GetTempFileNameW(dir, L"err", 0, path);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Reopens the unique file that GetTempFileNameW just created; the inheritable handle lets
  // processes that f starts write to it.
  HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  with_stderr(file, f);
  std::string out;
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(file);
  ::DeleteFileW(path);
  return out;
}

std::string first_stderr_write(const std::function<void()>& f) {
  // A message-mode pipe hands each WriteFile to one ReadFile.
  static std::atomic<int> serial = 0;
  // The process id and a counter keep pipe names apart across calls and across test processes
  // running at once.
  const std::wstring name = L"\\\\.\\pipe\\trellis-probe-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial++);
  HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                     1 << 16, 1 << 16, 0, nullptr);
  EXPECT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client =
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  with_stderr(client, f);
  ::CloseHandle(client);
  char buf[4096];
  DWORD n = 0;
  const BOOL read = ::ReadFile(server, buf, sizeof buf, &n, nullptr);
  ::CloseHandle(server);
  // ERROR_MORE_DATA means the first message was longer than 4096 bytes; its first n bytes are
  // returned.
  return read || ::GetLastError() == ERROR_MORE_DATA ? std::string(buf, n) : std::string();
}

void without_stderr(const std::function<void()>& f) { with_stderr(nullptr, f); }

void with_broken_stderr(const std::function<void()>& f) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // With the read end closed at once, every write to the pipe fails.
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  ::CloseHandle(read_end);
  with_stderr(write_end, f);
  ::CloseHandle(write_end);
}

void set_env(const std::string& name, const std::string& value) {
  ::_wputenv_s(widen(name).c_str(), widen(value).c_str());
  ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

void unset_env(const std::string& name) {
  ::_wputenv_s(widen(name).c_str(), L"");
  ::SetEnvironmentVariableW(widen(name).c_str(), nullptr);
}

std::string expected_hash_key_source() {
  // Only System32 is searched, so a copy of the library elsewhere on the path cannot decide the
  // answer.
  HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool has_prng = module != nullptr && ::GetProcAddress(module, "ProcessPrng") != nullptr;
  return has_prng ? "ProcessPrng" : "BCryptGenRandom";
}

std::vector<RefusedStack> refused_stacks() {
  // Windows raises a small reservation to its minimum; only the impossible one is refused.
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, ERROR_NOT_ENOUGH_MEMORY, 0, reinterpret_cast<wchar_t*>(&text), 0,
                   nullptr);
  std::string message = text ? narrow(text) : std::string();
  if (text) ::LocalFree(text);
  // Trailing line breaks and spaces are trimmed so the text can be compared with the message as it
  // is reported.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  return {{"more address space than exists",
           std::numeric_limits<std::size_t>::max() / 2 & ~std::size_t{0xfff},
           ERROR_NOT_ENOUGH_MEMORY, message}};
}

std::function<bool(int)> aborted() { return ::testing::ExitedWithCode(3); }

Outcome run_beside(const std::string& name, ChildStderr where) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe(self, n);
  // Keeps everything up to and including the last separator; with no separator, npos + 1 wraps to
  // 0 and the name alone remains.
  exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + widen(name);

  // Only inheritable handles reach the child, since CreateProcessW below passes TRUE for
  // inheritance.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  wchar_t path[MAX_PATH] = {};
  HANDLE child_stderr = nullptr;
  switch (where) {
    case ChildStderr::none:
      break;
    case ChildStderr::pipe:
      EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
      ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
      child_stderr = write_end;
      break;
    case ChildStderr::file: {
      wchar_t dir[MAX_PATH];
      ::GetTempPathW(MAX_PATH, dir);
      ::GetTempFileNameW(dir, L"err", 0, path);
      file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
      EXPECT_NE(file, INVALID_HANDLE_VALUE);
      child_stderr = file;
      break;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With STARTF_USESTDHANDLES and null handles the child gets no standard input or output, and for
  // none no standard error either.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = child_stderr;
  PROCESS_INFORMATION process{};
  // The quotes keep a path with spaces as one argument; command.data() is passed because
  // CreateProcessW may write into the command line.
  std::wstring command = L"\"" + exe + L"\"";
  // A crash must end the child, not start a debugger or show a dialog; the mode is inherited.
  const UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const BOOL started = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::SetErrorMode(mode);
  // The parent drops its copy of the write end so ReadFile below ends once the child's copy is
  // closed.
  if (write_end) ::CloseHandle(write_end);
  Outcome outcome;
  if (!started) {
    ADD_FAILURE() << "cannot start " << name << ": error " << ::GetLastError();
    if (read_end) ::CloseHandle(read_end);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return outcome;
  }
  ::CloseHandle(process.hThread);
  char buffer[4096];
  if (read_end) {
    DWORD got = 0;
    // The pipe is drained before waiting, so the child never stalls on a full pipe; reading ends
    // when every write end is closed.
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      outcome.stderr_text.append(buffer, got);
    }
    ::CloseHandle(read_end);
  }
  // After 30 s the child is terminated and waited for, and exit_code stays -1.
  if (::WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    // Codes above INT_MAX, like the stack-overflow code, come out negative;
    // ended_by_stack_overflow casts back to DWORD to compare.
    outcome.exit_code = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  // The inherited handle shares its position with the child's, which its writes moved to the end.
  if (file != INVALID_HANDLE_VALUE) {
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      outcome.stderr_text.append(buffer, got);
    }
    ::CloseHandle(file);
    ::DeleteFileW(path);
  }
  return outcome;
}

bool ended_by_stack_overflow(const Outcome& outcome) {
  return static_cast<DWORD>(outcome.exit_code) == 0xC00000FDu;  // STATUS_STACK_OVERFLOW
}

// Nothing to change at run time on Windows; the tests' executables are linked with the default
// reservation.
DefaultStackSize::DefaultStackSize(std::size_t) {}
DefaultStackSize::~DefaultStackSize() = default;

}  // namespace probe
