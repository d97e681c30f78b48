// Thread creation on Windows: the stack size is the size of the thread's stack reservation,
// given to CreateThread as such, so the executable's default reservation does not decide it.
#include <windows.h>

#include "base/os.hpp"
#include "trellis/thread.hpp"

namespace trellis::thread {

std::string OsError::display() const { return os::error_text(code); }

namespace detail {
namespace {

struct Start {
  std::optional<std::string> name;
  std::unique_ptr<Body> body;
};

DWORD WINAPI thread_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (start->name) set_current_thread_name(std::move(*start->name));
  void* overflow_report = os::arm_overflow_report_thread();
  start->body->run();
  os::disarm_overflow_report_thread(overflow_report);
  return 0;
}

}  // namespace

Result<NativeThread, OsError> spawn_native(std::optional<std::string> name, std::size_t stack_size,
                                           std::unique_ptr<Body> body) {
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  HANDLE handle = ::CreateThread(nullptr, stack_size, thread_start, start.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) return Err{OsError{static_cast<int>(::GetLastError())}};
  start.release();  // the thread owns it now
  return NativeThread{reinterpret_cast<std::uintptr_t>(handle)};
}

void join_native(NativeThread thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread.handle);
  if (::WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
    const int error = static_cast<int>(::GetLastError());
    panic("failed to join thread: " + OsError{error}.display());
  }
  ::CloseHandle(handle);
}

void detach_native(NativeThread thread) { ::CloseHandle(reinterpret_cast<HANDLE>(thread.handle)); }

}  // namespace detail

}  // namespace trellis::thread
