// The ledger, the UI thread's task queue, the strings handed out and the events of an object.
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "standin_base.hpp"

namespace standin {
namespace {

// g_mutex guards the four collections that follow. The task queue has its own mutex, and the UI
// thread id is atomic.
std::mutex g_mutex;  // the lists below
std::vector<Counted*> g_objects;
std::vector<std::string> g_unmodelled;
std::vector<std::string> g_wrong_thread;
std::set<void*> g_strings;  // handed out, not yet freed

// Zero means no UI thread has been set, and on_ui_thread then accepts calls from any thread.
std::atomic<DWORD> g_ui_thread{0};

constexpr UINT kRunTasks = WM_APP + 0x57;
constexpr wchar_t kTaskWindowClass[] = L"StandinWebView2Tasks";
HWND g_task_window = nullptr;
std::mutex g_tasks_mutex;
std::deque<std::function<void()>> g_tasks;

// Runs queued tasks on the thread that owns the task window, whenever that thread dispatches a
// kRunTasks message. Other messages get default handling.
LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTasks) return DefWindowProcW(hwnd, message, wparam, lparam);
  // One task per message: a task that pumps messages (the host may) runs the next one nested,
  // as a real runtime's callbacks would.
  std::function<void()> task;
  {
    std::lock_guard lock(g_tasks_mutex);
    // Each post sends one message, so a message finding the queue empty just returns.
    if (g_tasks.empty()) return 0;
    task = std::move(g_tasks.front());
    g_tasks.pop_front();
  }
  // The task runs after the lock is dropped. A task that calls post takes g_tasks_mutex again,
  // which would deadlock on this non-recursive mutex if it were still held.
  task();
  return 0;
}

// The COM allocator's spy: it sees every CoTaskMemFree, so the report knows which of the
// strings handed out came back.
class FreeSpy final : public IMallocSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The spy is the static g_spy, never heap-allocated, so reference counts are fixed values and
  // nothing is ever freed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
  // Records the block and returns it unchanged, so the free itself goes ahead.
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
    note_free(request);
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  // A realloc retires the old block, so it counts as a free of a handed-out string.
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** actual, BOOL) override {
    note_free(request);
    *actual = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

 private:
  // Only blocks recorded by give_string are counted. Other CoTaskMemFree calls and null pointers
  // are ignored.
  static void note_free(void* block) {
    if (block == nullptr) return;
    std::lock_guard lock(g_mutex);
    if (g_strings.erase(block) != 0) ++ledger().strings_freed;
  }
};

FreeSpy g_spy;

}  // namespace

// Built on first use as a function-local static.
Ledger& ledger() {
  static Ledger the_ledger;
  return the_ledger;
}

HRESULT unmodelled(const char* what) {
  std::lock_guard lock(g_mutex);
  g_unmodelled.emplace_back(what);
  return E_NOTIMPL;
}

DWORD ui_thread() { return g_ui_thread; }

// Only the first call creates the message-only task window. That window belongs to the calling
// thread, so posted tasks run in that thread's message loop. Later calls only change the recorded
// thread id.
void set_ui_thread(DWORD thread) {
  g_ui_thread = thread;
  if (g_task_window != nullptr) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = task_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kTaskWindowClass;
  RegisterClassExW(&window_class);
  g_task_window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
}

// Accepts the call when no UI thread is set or the caller is the UI thread. Otherwise it counts
// the call and logs its name.
bool on_ui_thread(const char* what) {
  const DWORD owner = g_ui_thread;
  if (owner == 0 || owner == GetCurrentThreadId()) return true;
  ++ledger().wrong_thread;
  std::lock_guard lock(g_mutex);
  g_wrong_thread.emplace_back(what);
  return false;
}

// Queues the task, then posts a message to the task window so that task_window_proc picks it up.
void post(std::function<void()> task) {
  {
    std::lock_guard lock(g_tasks_mutex);
    g_tasks.push_back(std::move(task));
  }
  PostMessageW(g_task_window, kRunTasks, 0, 0);
}

// Registers the spy at most once. frees_watched stays false if registration fails, so a later call
// tries again.
void watch_string_frees() {
  if (ledger().frees_watched) return;
  ledger().frees_watched = SUCCEEDED(CoRegisterMallocSpy(&g_spy));
}

// Copies the text plus a terminator into CoTaskMemAlloc memory: "ab" takes 3 wchar_t. The pointer
// is recorded so the spy can match it when it is freed.
LPWSTR give_string(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  ++ledger().strings_made;
  std::lock_guard lock(g_mutex);
  g_strings.insert(copy);
  return copy;
}

// On allocation failure *out is null and the result is E_OUTOFMEMORY.
HRESULT give_string(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = give_string(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// The first call with no buffer measures the result and the second fills it. Empty input returns
// early because a zero-length conversion fails.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
  return out;
}

// Each value is kept in a static map under its name, so the returned pointer stays usable until
// the same name is read again. For "abc" the first call reports 4, counting the terminator, and
// the second returns 3, which trims it.
const char* environment_variable(const char* name) {
  static std::map<std::string, std::string> values;
  const std::wstring wide = widen(name);
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0) return nullptr;
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), length));
  std::string& kept = values[name];
  kept = narrow(value);
  return kept.c_str();
}

// Same two-call measure-then-fill pattern as widen, in the other direction.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(std::size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr,
                      nullptr);
  return out;
}

std::vector<std::string> unmodelled_calls() {
  std::lock_guard lock(g_mutex);
  return g_unmodelled;
}

std::vector<std::string> wrong_thread_calls() {
  std::lock_guard lock(g_mutex);
  return g_wrong_thread;
}

// Objects are never removed from g_objects, so "live" means a count above zero. Each live object
// is listed by its kind.
std::vector<std::string> live_objects() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> live;
  for (const Counted* object : g_objects) {
    if (object->count() > 0) live.emplace_back(object->kind());
  }
  return live;
}

void register_object(Counted* object) {
  ++ledger().objects_made;
  std::lock_guard lock(g_mutex);
  g_objects.push_back(object);
}

// The compare-exchange loop never raises a count from zero: an ended object stays ended and the
// attempt is counted as over-released. references counts every add_ref and release.
ULONG Counted::add_ref() {
  ++ledger().references;
  long before = refs_.load();
  do {
    if (before <= 0) {
      ++ledger().over_released;
      return 0;
    }
  } while (!refs_.compare_exchange_weak(before, before + 1));
  return ULONG(before + 1);
}

// Refuses to go below zero. Only the call that takes the count from 1 to 0 runs ended(), so
// ended() runs at most once for each time the count reaches zero.
ULONG Counted::release() {
  ++ledger().references;
  long before = refs_.load();
  do {
    if (before <= 0) {
      ++ledger().over_released;
      return 0;
    }
  } while (!refs_.compare_exchange_weak(before, before - 1));
  if (before == 1) {
    ++ledger().objects_ended;
    ended();
  }
  return ULONG(before - 1);
}

// Tokens come from the increasing counter next_, so each registration on this object gets its own
// token.
HRESULT Events::add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
  token->value = next_++;
  entries_.push_back(Entry{event, token->value, handler});
  return S_OK;
}

// Removes the first entry matching both the event and the token.
HRESULT Events::remove(const char* event, EventRegistrationToken token) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->event == event && it->token == token.value) {
      entries_.erase(it);
      return S_OK;
    }
  }
  // Removing a handler that is not there is not an error in the documentation's examples.
  return S_OK;
}

void Events::clear() {
  std::vector<Entry> gone;
  gone.swap(entries_);
  // Released after the list is empty: a handler's release may call back into this object.
  gone.clear();
}

std::size_t Events::count(std::string_view event) const {
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.event == event ? 1 : 0;
  return n;
}

// Returns copies of the matching handlers, so a caller can walk them even while handlers change
// entries_.
std::vector<ComPtr<IUnknown>> Events::snapshot(std::string_view event) const {
  std::vector<ComPtr<IUnknown>> handlers;
  for (const Entry& e : entries_) {
    if (e.event == event) handlers.push_back(e.handler);
  }
  return handlers;
}

}  // namespace standin
