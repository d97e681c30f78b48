// The Win32 event loop: tasks posted from other threads, the exit request, the thread's quit
// message, and exceptions kept out of the system's frames and rethrown from run(). Each test is a
// process of its own: a loop runs once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "trellis/config.hpp"
#include "win32/win32_backend.hpp"

namespace trellis::win32 {
namespace {

TEST(Loop, TasksPostedFromAnotherThreadRunInOrderOnTheLoopThread) {
  ASSERT_TRUE(backend::init());
  constexpr int kTasks = 2000;  // far beyond what one message per task would leave to chance
  std::vector<int> order;
  std::atomic<int> off_loop{0};
  std::thread poster;
  const backend::LoopEvents events{
      .ready =
          [&] {
            poster = std::thread([&] {
              EXPECT_FALSE(backend::is_loop_thread());
              for (int i = 0; i < kTasks; ++i) {
                ASSERT_TRUE(backend::post([&, i] {
                  if (!backend::is_loop_thread()) ++off_loop;
                  order.push_back(i);
                  if (i == kTasks - 1) backend::request_exit(7);
                }));
              }
            });
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(events), 7);
  poster.join();
  ASSERT_EQ(order.size(), std::size_t(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[std::size_t(i)], i);
  EXPECT_EQ(off_loop, 0);
  // The loop has ended: posts are refused and their tasks dropped.
  EXPECT_FALSE(backend::post([] { ADD_FAILURE() << "ran after the loop"; }));
}

TEST(Loop, ExitRequestedFromAnotherThreadEndsTheWaitingLoop) {
  ASSERT_TRUE(backend::init());
  std::thread requester;
  const backend::LoopEvents events{
      .ready =
          [&] {
            requester = std::thread([] {
              Sleep(100);
              backend::request_exit(3);
            });
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(events), 3);
  requester.join();
}

TEST(Loop, ExitRequestedDuringReadyEndsTheLoopBeforeItWaits) {
  ASSERT_TRUE(backend::init());
  bool later_task_ran = false;
  const backend::LoopEvents events{
      .ready =
          [&] {
            ASSERT_TRUE(backend::post([&] { later_task_ran = true; }));
            backend::request_exit(5);
            // Only the first request counts.
            backend::request_exit(6);
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(events), 5);
  EXPECT_FALSE(later_task_ran);
}

TEST(Loop, QuitMessageEndsTheLoopWithCodeZero) {
  ASSERT_TRUE(backend::init());
  const backend::LoopEvents events{.ready = [] { PostQuitMessage(9); }, .window_event = nullptr};
  EXPECT_EQ(backend::run(events), 0);
}

TEST(Loop, ExceptionOfATaskStopsTheLoopAndLeavesRun) {
  ASSERT_TRUE(backend::init());
  bool after_ran = false;
  const backend::LoopEvents events{
      .ready =
          [&] {
            ASSERT_TRUE(backend::post([] { throw std::runtime_error("task failed"); }));
            ASSERT_TRUE(backend::post([&] { after_ran = true; }));
          },
      .window_event = nullptr,
  };
  try {
    backend::run(events);
    FAIL() << "run() returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  EXPECT_FALSE(after_ran);
  EXPECT_FALSE(backend::post([] {}));
}

// A window procedure is entered from user32's own frames: the exception must be caught there and
// come out of run(), with the message answered as if nothing had been installed.
TEST(Loop, ExceptionOfAWindowEventComesOutOfRunNotThroughTheSystem) {
  ASSERT_TRUE(backend::init());
  WindowDefinition definition;
  definition.visible = false;
  int events_seen = 0;
  const backend::LoopEvents events{
      .ready =
          [&] {
            auto made = make_window(definition, nullptr);
            ASSERT_TRUE(made);
            // Sent, not posted: the exception arises inside SetWindowPos's own call chain.
            SetWindowPos(made.value()->hwnd, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
            ++events_seen;
          },
      .window_event =
          [&](backend::WindowId, const WindowEvent& event) {
            if (std::holds_alternative<window_event::Resized>(event)) {
              throw std::logic_error("resize handler failed");
            }
          },
  };
  try {
    backend::run(events);
    FAIL() << "run() returned";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "resize handler failed");
  }
  // The ready step went on after SetWindowPos returned.
  EXPECT_EQ(events_seen, 1);
}

constexpr UINT kProbeMessage = WM_APP + 7;

struct ProbeWindow {
  int probes = 0;
  int paints = 0;
};

LRESULT CALLBACK probe_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* seen = reinterpret_cast<ProbeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == kProbeMessage && seen != nullptr) {
    ++seen->probes;
    return 0;
  }
  if (message == WM_PAINT && seen != nullptr) {
    PAINTSTRUCT paint;
    BeginPaint(hwnd, &paint);
    EndPaint(hwnd, &paint);
    ++seen->paints;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_probe_window(ProbeWindow& seen) {
  WNDCLASSEXW probe_class{};
  probe_class.cbSize = sizeof probe_class;
  probe_class.lpfnWndProc = probe_window_proc;
  probe_class.hInstance = GetModuleHandleW(nullptr);
  probe_class.lpszClassName = L"TrellisLoopTestProbe";
  RegisterClassExW(&probe_class);
  HWND hwnd = CreateWindowExW(0, L"TrellisLoopTestProbe", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                              200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(&seen));
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd);
  return hwnd;
}

// A task that posts itself again each time it runs keeps the loop busy for good. The loop still
// takes what the window system queued meanwhile: a message posted to a window after the task
// began, and the painting of a window made invalid.
TEST(Loop, ATaskThatPostsItselfAgainLeavesPostedMessagesAndPaintingTheirTurn) {
  ASSERT_TRUE(backend::init());
  constexpr int kGiveUp = 100000;  // runs without the message and the paint: starved
  ProbeWindow seen;
  HWND hwnd = nullptr;
  int runs = 0;
  int probe_run = 0;
  int paint_run = 0;
  std::function<void()> produce;
  produce = [&] {
    ++runs;
    if (runs == 10) {
      ASSERT_TRUE(backend::post(produce));
      PostMessageW(hwnd, kProbeMessage, 0, 0);
      InvalidateRect(hwnd, nullptr, FALSE);
      seen = {};
      return;
    }
    if (runs > 10 && seen.probes > 0 && probe_run == 0) probe_run = runs;
    if (runs > 10 && seen.paints > 0 && paint_run == 0) paint_run = runs;
    if ((probe_run != 0 && paint_run != 0) || runs == kGiveUp) {
      backend::request_exit(0);
      return;
    }
    ASSERT_TRUE(backend::post(produce));
  };
  const backend::LoopEvents events{
      .ready =
          [&] {
            hwnd = make_probe_window(seen);
            ASSERT_TRUE(backend::post(produce));
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(events), 0);
  EXPECT_NE(probe_run, 0) << "the posted message waited through " << runs << " runs of the task";
  EXPECT_NE(paint_run, 0) << "the paint waited through " << runs << " runs of the task";
  // Each wake runs what was queued then and no more: the message is taken within a few runs.
  EXPECT_LE(probe_run, 20);
  EXPECT_LE(paint_run, 20);
  DestroyWindow(hwnd);
}

// Tasks posted while a batch runs wait for the next wake: a batch runs what was there when the
// loop woke, and the loop takes its messages in between.
TEST(Loop, TasksPostedByATaskRunAtTheNextWake) {
  ASSERT_TRUE(backend::init());
  ProbeWindow seen;
  HWND hwnd = nullptr;
  std::vector<std::string> order;
  const backend::LoopEvents events{
      .ready =
          [&] {
            hwnd = make_probe_window(seen);
            seen = {};
            ASSERT_TRUE(backend::post([&] {
              order.push_back("first");
              PostMessageW(hwnd, kProbeMessage, 0, 0);
              ASSERT_TRUE(backend::post([&] {
                order.push_back(seen.probes == 1 ? "posted by first, after the message"
                                                 : "posted by first, before the message");
                backend::request_exit(0);
              }));
            }));
            ASSERT_TRUE(backend::post([&] { order.push_back("second"); }));
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(events), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted by first, after the message"}));
  DestroyWindow(hwnd);
}

// Posts from other threads racing the loop's end: each one is refused, or accepted and then run
// or released by shutdown(). None is accepted and then left queued, where the one who waits on
// its answer would wait for good.
TEST(Loop, PostsRacingTheEndAreRefusedOrRunOrReleasedNeverLeftQueued) {
  ASSERT_TRUE(backend::init());
  struct Token {
    explicit Token(std::atomic<int>* counter) : settled(counter) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { ++*settled; }
    std::atomic<int>* settled;
  };
  std::atomic<int> made{0};
  std::atomic<int> accepted{0};
  std::atomic<int> refused_after_shutdown{0};
  std::atomic<int> settled{0};
  std::atomic<bool> shut_down{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  const backend::LoopEvents events{
      .ready =
          [&] {
            for (int i = 0; i < 4; ++i) {
              posters.emplace_back([&] {
                while (!stop) {
                  const bool after = shut_down;
                  auto token = std::make_shared<Token>(&settled);
                  ++made;
                  const bool ok = backend::post([token] {});
                  token.reset();
                  if (ok) ++accepted;
                  if (after) {
                    EXPECT_FALSE(ok) << "accepted after shutdown()";
                    if (!ok) ++refused_after_shutdown;
                  }
                }
              });
            }
            posters.emplace_back([] {
              Sleep(200);
              backend::request_exit(4);
            });
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(events), 4);
  backend::shutdown();
  shut_down = true;
  while (refused_after_shutdown < 100) Sleep(1);
  stop = true;
  for (std::thread& t : posters) t.join();
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(settled.load(), made.load()) << "an accepted task was neither run nor released";
}

TEST(Loop, InitAgainKeepsTheFirstLoopThread) {
  ASSERT_TRUE(backend::init());
  std::thread other([] {
    EXPECT_TRUE(backend::init());
    EXPECT_FALSE(backend::is_loop_thread());
  });
  other.join();
  EXPECT_TRUE(backend::is_loop_thread());
}

}  // namespace
}  // namespace trellis::win32
