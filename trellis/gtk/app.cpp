// The GTK event loop: start-up of the toolkit, the loop itself, tasks posted from other threads,
// the exit request, and the guard that carries exceptions from toolkit callbacks out of run().
#include <gtk/gtk.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "gtk_backend.hpp"
#include "runtime/backend.hpp"

namespace trellis::gtk {
namespace {

std::mutex g_init_mutex;
bool g_initialised = false;
std::thread::id g_loop_thread;

// Tasks are accepted from init() until the loop has been told to exit.
std::atomic<bool> g_accepting{false};
std::atomic<bool> g_exit_requested{false};
std::atomic<int> g_exit_code{0};

const backend::LoopEvents* g_events = nullptr;
std::exception_ptr g_pending;

struct Task {
  std::function<void()> run;
};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  // A task posted before the exit request but reached after it still runs: the loop took it.
  guard(task->run);
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<Task*>(data); }

void stop_loop(int code) {
  bool expected = false;
  if (g_exit_requested.compare_exchange_strong(expected, true)) g_exit_code = code;
  g_accepting = false;
  g_main_context_wakeup(nullptr);
}

}  // namespace

const backend::LoopEvents* loop_events() { return g_events; }

bool guard(const std::function<void()>& f) {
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

}  // namespace trellis::gtk

namespace trellis::backend {

Result<void> init() {
  std::lock_guard lock(gtk::g_init_mutex);
  if (gtk::g_initialised) return {};
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::string name = display && *display ? std::string(" \"") + display + "\"" : std::string();
    return err("failed to initialise GTK: cannot open display" + name);
  }
  gtk::g_initialised = true;
  gtk::g_loop_thread = std::this_thread::get_id();
  gtk::g_accepting = true;
  return {};
}

bool is_loop_thread() {
  std::lock_guard lock(gtk::g_init_mutex);
  return gtk::g_initialised && std::this_thread::get_id() == gtk::g_loop_thread;
}

bool post(std::function<void()> task) {
  if (!gtk::g_accepting) return false;
  auto* boxed = new gtk::Task{std::move(task)};
  g_idle_add_full(G_PRIORITY_DEFAULT, gtk::run_task, boxed, gtk::drop_task);
  return true;
}

int run(const LoopEvents& events) {
  gtk::g_events = &events;
  gtk::g_pending = nullptr;
  if (events.ready) gtk::guard(events.ready);
  // Iterating by hand rather than through gtk_main lets an exit asked for before the loop starts
  // (during the ready event, say) end it at once.
  while (!gtk::g_exit_requested) g_main_context_iteration(nullptr, TRUE);
  gtk::g_accepting = false;
  gtk::g_events = nullptr;
  if (gtk::g_pending) {
    std::exception_ptr pending = std::exchange(gtk::g_pending, nullptr);
    std::rethrow_exception(pending);
  }
  return gtk::g_exit_code;
}

void request_exit(int code) { gtk::stop_loop(code); }

}  // namespace trellis::backend
