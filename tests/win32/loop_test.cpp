// The Win32 event loop: tasks posted from other threads, the exit request, the thread's quit
// message, and exceptions kept out of the system's frames and rethrown from run(). Each test is a
// process of its own: a loop runs once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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
