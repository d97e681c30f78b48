// The in-memory backend's state: windows and web views as records, a task queue as the loop, and
// what was handed to the system. Shared by the backend and its test interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/backend.hpp"
#include "trellis/config.hpp"

namespace trellis::null_backend {

struct WindowRecord {
  backend::WindowId id = 0;
  backend::WebviewId webview = 0;
  WindowDefinition definition;
  backend::WebviewSetup setup;
  bool has_icon = false;
  bool destroyed = false;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;  // as the window manager sees it
  int drag_requests = 0;
  PhysicalSize size;
  PhysicalPosition position;
};

struct WebviewRecord {
  backend::WebviewId id = 0;
  backend::WindowId window = 0;
  std::string label;
  std::vector<std::string> evaluated;
  // Each listener's callback run by deliver_event, with the document it ran in.
  struct Callback {
    std::string document;
    std::uint32_t handler = 0;
    std::string message;  // the JSON text of {event, id, payload}
  };
  std::vector<Callback> callbacks;
};

// Faults that tests arrange; kept across init(), unlike everything in State.
struct Faults {
  std::optional<std::string> init;
  std::optional<std::string> create_window;
  std::optional<std::string> open_uri;
};

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread::id loop_thread;
  bool initialized = false;
  // The loop: tasks posted by the runtime, and the window manager's own reports, which reach the
  // loop even when it takes no more posts.
  std::deque<std::function<void()>> tasks;
  bool accepting = true;
  std::optional<int> exit_code;
  const backend::LoopEvents* events = nullptr;
  std::map<backend::WindowId, WindowRecord> windows;
  std::map<backend::WebviewId, WebviewRecord> webviews;
  std::uint64_t next_id = 1;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> revealed;
};

State& state();
Faults& faults();

// Queues a report of the window manager (always taken, unlike backend::post).
void queue_report(std::function<void()> report);
// Runs queued tasks on the calling thread until none is left; returns how many ran.
std::size_t drain();
// Delivers a window event to the runtime now, on the calling thread.
void report(backend::WindowId id, const WindowEvent& event);
// A new id for a window or web view.
std::uint64_t next_id();

}  // namespace trellis::null_backend
