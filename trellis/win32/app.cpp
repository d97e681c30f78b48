// The Win32 event loop: start-up of COM and DPI awareness, the message loop itself, tasks posted
// from other threads through a hidden message window, the exit request, and the guard that
// carries exceptions from window procedures out of run().
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
// clang-format on

#include <objbase.h>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace trellis::win32 {
namespace {

constexpr wchar_t kLoopClass[] = L"TrellisLoop";

std::mutex g_init_mutex;
bool g_initialised = false;
DWORD g_loop_thread = 0;
HWND g_loop_window = nullptr;

// Tasks are accepted from init() until the loop has been told to exit. g_accepting changes, and
// is read, only under g_tasks_mutex: a post that comes as the loop ends is either refused, or
// queued where the loop runs it or shutdown() drops it, never queued after shutdown().
std::mutex g_tasks_mutex;
std::deque<std::function<void()>> g_tasks;
bool g_wake_posted = false;  // a kRunTasksMessage (or the timer it was put off to) is on its way
int g_draining = 0;          // run_tasks is running a batch (nested in a task's modal loop: > 1)
bool g_accepting = false;
std::atomic<bool> g_exit_requested{false};
std::atomic<int> g_exit_code{0};

// A wake put off behind the input and painting that wait: the system hands out a timer's message
// only when nothing else is queued.
constexpr UINT_PTR kRunTasksTimer = 1;
// The wparam of a kRunTasksMessage posted while a batch ran.
constexpr WPARAM kFollowUpWake = 1;

const backend::LoopEvents* g_events = nullptr;
std::exception_ptr g_pending;

void wake_loop() {
  if (g_loop_window != nullptr) PostMessageW(g_loop_window, WM_NULL, 0, 0);
}

void stop_accepting() {
  std::lock_guard lock(g_tasks_mutex);
  g_accepting = false;
}

void stop_loop(int code) {
  bool expected = false;
  if (g_exit_requested.compare_exchange_strong(expected, true)) g_exit_code = code;
  stop_accepting();
  wake_loop();
}

// Runs the tasks that were queued when the loop woke, one at a time in the order they came, then
// returns to the message loop: tasks posted meanwhile wait for the next wake. Once the loop has
// been told to exit, the rest wait for shutdown(), which drops them.
void run_tasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(g_tasks_mutex);
    batch.swap(g_tasks);
    g_wake_posted = false;
    ++g_draining;
  }
  while (!batch.empty() && !g_exit_requested) {
    std::function<void()> task = std::move(batch.front());
    batch.pop_front();
    guard(task);
  }
  std::lock_guard lock(g_tasks_mutex);
  --g_draining;
  while (!batch.empty()) {
    g_tasks.push_front(std::move(batch.back()));
    batch.pop_back();
  }
}

LRESULT CALLBACK loop_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTasksMessage) {
    // A posted message is taken before input and painting: a task that posts another each time
    // it runs would keep the window from both. A wake that such a post made waits behind them.
    if (wparam == kFollowUpWake && HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)) != 0 &&
        SetTimer(hwnd, kRunTasksTimer, USER_TIMER_MINIMUM, nullptr) != 0) {
      return 0;
    }
    run_tasks();
    return 0;
  }
  if (message == WM_TIMER && wparam == kRunTasksTimer) {
    KillTimer(hwnd, kRunTasksTimer);
    run_tasks();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::string hex_code(unsigned long code) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 15]);
  return out;
}

// Per-monitor awareness (v2 where Windows has it), so sizes and positions are physical pixels.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set_context = user32 ? reinterpret_cast<SetContext>(reinterpret_cast<void*>(
                                  GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                            : nullptr;
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
  if (set_context != nullptr &&
      (set_context(reinterpret_cast<HANDLE>(-4)) || set_context(reinterpret_cast<HANDLE>(-3)))) {
    return;
  }
  SetProcessDPIAware();
}

}  // namespace

const backend::LoopEvents* loop_events() { return g_events; }

bool guard(const std::function<void()>& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    if (!g_pending) g_pending = std::current_exception();
    stop_loop(g_exit_code);
    return false;
  }
}

void report(backend::WindowId window, const WindowEvent& event) {
  const backend::LoopEvents* events = loop_events();
  if (events == nullptr || !events->window_event || g_pending) return;
  guard([&] { events->window_event(window, event); });
}

HINSTANCE module_instance() { return GetModuleHandleW(nullptr); }

}  // namespace trellis::win32

namespace trellis::backend {

Result<void> init() {
  std::lock_guard lock(win32::g_init_mutex);
  if (win32::g_initialised) return {};
  // The loop thread is a single-threaded apartment: the web view and the shell's folder views
  // are apartment-threaded objects.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    return err("failed to initialise COM on the event-loop thread: " + win32::hex_code(com));
  }
  win32::become_dpi_aware();
  WNDCLASSEXW loop_class{};
  loop_class.cbSize = sizeof loop_class;
  loop_class.lpfnWndProc = win32::loop_window_proc;
  loop_class.hInstance = win32::module_instance();
  loop_class.lpszClassName = win32::kLoopClass;
  if (RegisterClassExW(&loop_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return err("failed to register the event loop's window class: error " +
               win32::hex_code(GetLastError()));
  }
  win32::g_loop_window = CreateWindowExW(0, win32::kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, win32::module_instance(), nullptr);
  if (win32::g_loop_window == nullptr) {
    return err("failed to create the event loop's message window: error " +
               win32::hex_code(GetLastError()));
  }
  win32::g_initialised = true;
  win32::g_loop_thread = GetCurrentThreadId();
  {
    std::lock_guard tasks_lock(win32::g_tasks_mutex);
    win32::g_accepting = true;
  }
  return {};
}

bool is_loop_thread() {
  std::lock_guard lock(win32::g_init_mutex);
  return win32::g_initialised && GetCurrentThreadId() == win32::g_loop_thread;
}

bool post(std::function<void()> task) {
  std::unique_lock lock(win32::g_tasks_mutex);
  if (!win32::g_accepting) {
    lock.unlock();  // dropped outside the lock: what the task holds may post as it goes
    return false;
  }
  win32::g_tasks.push_back(std::move(task));
  if (!win32::g_wake_posted) {
    // One wake for every task queued before the loop runs them.
    const WPARAM kind = win32::g_draining > 0 ? win32::kFollowUpWake : 0;
    if (!PostMessageW(win32::g_loop_window, win32::kRunTasksMessage, kind, 0)) {
      std::function<void()> refused = std::move(win32::g_tasks.back());
      win32::g_tasks.pop_back();
      lock.unlock();
      return false;
    }
    win32::g_wake_posted = true;
  }
  return true;
}

int run(const LoopEvents& events) {
  win32::g_events = &events;
  win32::g_pending = nullptr;
  if (events.ready) win32::guard(events.ready);
  // The exit flag is checked before each wait, so an exit asked for during the ready event (or
  // a failure there) ends the loop before it takes a message.
  MSG message;
  while (!win32::g_exit_requested) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT posted to this thread
      win32::stop_loop(0);
      break;
    }
    if (got == -1) {
      win32::stop_loop(win32::g_exit_code);
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  win32::stop_accepting();
  win32::g_events = nullptr;
  if (win32::g_pending) {
    std::exception_ptr pending = std::exchange(win32::g_pending, nullptr);
    std::rethrow_exception(pending);
  }
  return win32::g_exit_code;
}

void request_exit(int code) { win32::stop_loop(code); }

void shutdown() {
  win32::destroy_all_windows();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(win32::g_tasks_mutex);
    win32::g_accepting = false;
    dropped.swap(win32::g_tasks);
  }
  // Released outside the lock: a task's captures may post (and be refused) as they go.
}

}  // namespace trellis::backend
