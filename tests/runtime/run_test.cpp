// The event loop from run() to the end of the process: exit codes, the events on the way, and the
// flush of standard output. Each case runs in a child process, since run() ends its process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixtures.hpp"

namespace {

using trellis::Builder;
using trellis::RunEvent;

std::string describe(const RunEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, trellis::run_event::Ready>) {
          return "ready";
        } else if constexpr (std::is_same_v<E, trellis::run_event::Window>) {
          static const char* kinds[] = {"resized",   "moved", "close-requested",
                                        "destroyed", "state", "focused"};
          return "window " + e.label + " " + kinds[e.event.index()];
        } else if constexpr (std::is_same_v<E, trellis::run_event::ExitRequested>) {
          return "exit-requested " + (e.code ? std::to_string(*e.code) : std::string("none"));
        } else {
          return "exit";
        }
      },
      event);
}

// Builds the application and runs it, writing every run event as a line to standard error, and
// calling `on_ready` with the handle when the loop is ready.
[[noreturn]] void run_app(trellis::ApplicationContext context,
                          std::function<void(trellis::AppHandle&)> on_ready, Builder builder = {}) {
  auto app = std::move(builder).build(std::move(context));
  if (!app) trellis::panic(app.error().message);
  auto caught = trellis::catch_panic([&] {
    std::move(app).value().run([on_ready](trellis::AppHandle& handle, const RunEvent& event) {
      std::fprintf(stderr, "%s\n", describe(event).c_str());
      if (std::holds_alternative<trellis::run_event::Ready>(event) && on_ready) on_ready(handle);
    });
  });
  // run() never returns; a panic out of it ends the process as the program's entry would.
  (void)caught;
  std::_Exit(101);
}

using RunDeathTest = ::testing::Test;

TEST(RunDeathTest, TheLastWindowClosedEndsTheProcessWithZeroAndOneExitEvent) {
  EXPECT_EXIT(
      run_app(fixtures::context(),
              [](trellis::AppHandle& app) { (void)app.get_webview_window("main")->close(); }),
      ::testing::ExitedWithCode(0),
      "^ready\nwindow main close-requested\nwindow main destroyed\nexit-requested none\n"
      "exit\n$");
}

TEST(RunDeathTest, AQuitFromOutsideEndsTheLoopWithZero) {
  EXPECT_EXIT(run_app(fixtures::context(),
                      [](trellis::AppHandle&) {
                        std::thread([] { trellis::testing::simulate_quit(); }).detach();
                      }),
              ::testing::ExitedWithCode(0), "^ready\nexit\n$");
}

TEST(RunDeathTest, AnExitAskedForEndsWithItsCode) {
  EXPECT_EXIT(run_app(fixtures::context(), [](trellis::AppHandle& app) { app.exit(3); }),
              ::testing::ExitedWithCode(3), "^ready\nexit-requested 3\nexit\n$");
}

TEST(RunDeathTest, ASetUpFailureIsAPanicThatLeavesRun) {
  Builder builder;
  builder.setup(
      [](trellis::AppHandle&) -> trellis::Result<void> { return trellis::err("no runtime"); });
  EXPECT_EXIT(run_app(fixtures::context(), {}, std::move(builder)), ::testing::ExitedWithCode(101),
              "panicked at .*\nFailed to setup app: no runtime\n$");
}

TEST(Run, StandardOutputIsFlushedBeforeTheProcessEnds) {
  // In the test's working directory: a death test's child may be a new run of this executable.
  const std::filesystem::path path = "run-test-stdout.txt";
  EXPECT_EXIT(
      {
        // A file makes standard output fully buffered: without a flush the text would be lost.
        if (std::freopen(path.string().c_str(), "w", stdout) == nullptr) std::abort();
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
        run_app(fixtures::context(), [](trellis::AppHandle& app) {
          std::printf("written while running");
          app.exit(0);
        });
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream file(path, std::ios::binary);
  const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();
  std::filesystem::remove(path);
  EXPECT_EQ(output, "written while running");
}

}  // namespace
