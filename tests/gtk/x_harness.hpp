// What the X tests need around the test application: starting it with its own data folders,
// reading its reports, asking the X server about its window, and real pointer input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trellis/json.hpp"

namespace xtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a command line through /bin/sh and gives its standard output.
std::string capture(const std::string& command);

// A child process with its standard input and output connected to the test (its standard error
// goes with its output).
class Process {
 public:
  // `environment` entries ("NAME=value") are added to the test's own environment.
  Process(std::vector<std::string> argv, std::vector<std::string> environment = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  void send(const std::string& line);
  // The next output line that starts with `prefix` (earlier lines are kept for later waits).
  std::optional<std::string> wait_line(const std::string& prefix, Clock::duration timeout = 20s);
  // Every line read so far.
  std::vector<std::string> lines() const;
  // The exit status once the process has ended (within `timeout`), else nothing.
  std::optional<int> wait_exit(Clock::duration timeout = 10s);

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
  bool closed_ = false;
  std::optional<int> status_;
};

// The test application, started with fresh data folders, and its window.
class TestApp {
 public:
  // With `http_port`, the page frames pages of the HTTP server on that port: `frames` lists
  // them (see the test page), or two remote pages when it is empty. `environment` entries
  // ("NAME=value") are added to the application's environment.
  explicit TestApp(std::optional<int> http_port = std::nullopt, const std::string& frames = {},
                   std::vector<std::string> environment = {});
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;
  ~TestApp();

  Process& process() { return *process_; }
  // The report named `name` ("report <name> <json>"), as JSON.
  std::optional<trellis::Json> report(const std::string& name, Clock::duration timeout = 20s);
  // Waits for a report named `name` whose value is `value`, passing over other such reports
  // (a drag reports every step on its way); false when none came.
  bool report_reaches(const std::string& name, const trellis::Json& value,
                      Clock::duration timeout = 10s);
  // Sends `invoke(cmd, args)` from the page, and gives the page's outcome {ok, value}.
  std::optional<trellis::Json> call_from_page(
      const std::string& cmd, const trellis::Json& args,
      const trellis::Json& options = trellis::Json::object());
  // The URLs handed to the system's handler for https URLs and folders (a stand-in installed for
  // the test's data folders), in order.
  std::vector<std::string> opened_urls() const;
  // The X window id of the application's window.
  unsigned long window() const { return window_; }

 private:
  std::string data_dir_;
  std::unique_ptr<Process> process_;
  unsigned long window_ = 0;
  int next_tag_ = 0;
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::optional<Geometry> geometry(unsigned long window);
// Polls until `predicate` holds for the window's geometry or `timeout` passes; the last seen.
std::optional<Geometry> wait_geometry(unsigned long window,
                                      const std::function<bool(const Geometry&)>& predicate,
                                      Clock::duration timeout = 5s);
std::string property(unsigned long window, const std::string& atom);
std::vector<unsigned long> cardinals(unsigned long window, const std::string& atom);
std::vector<std::string> net_wm_state(unsigned long window);
// Returns as soon as the state is as asked; the long default is for a window manager that a
// fully loaded machine (a parallel test run) keeps waiting.
bool wait_state(unsigned long window, const std::string& state, bool present,
                Clock::duration timeout = 15s);

// Pointer input as a person gives it: moves, then presses that last about 100 ms.
void pointer_move(int x, int y);
void pointer_press(int button = 1);
void pointer_release(int button = 1);
// Press at (x, y), move by steps to (to_x, to_y), release, with human pauses between.
void pointer_drag(int x, int y, int to_x, int to_y);

// A static HTTP server on 127.0.0.1 serving `folder`, on a port of its own choosing.
class HttpServer {
 public:
  explicit HttpServer(const std::string& folder);
  int port() const { return port_; }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace xtest
