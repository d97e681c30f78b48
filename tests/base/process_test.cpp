// The process interface: standard error as one unbuffered piece, missing or failing, and the end
// of the process with a code.
#include "trellis/process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os_probe.hpp"
#include "trellis/panic.hpp"

namespace {

TEST(WriteStderr, WritesTheTextAsOnePiece) {
  const std::string line = "the generated Trellis context panicked during creation\n";
  EXPECT_EQ(probe::first_stderr_write([&] { trellis::process::write_stderr(line); }), line);
}

TEST(WriteStderr, WithoutStandardErrorSucceedsWithoutEffect) {
  std::optional<trellis::PanicPayload> payload;
  probe::without_stderr([&] {
    payload = trellis::catch_panic([] { trellis::process::write_stderr("nobody reads this\n"); });
  });
  EXPECT_FALSE(payload.has_value()) << payload->message;
}

TEST(WriteStderr, AFailingWritePanicsWithTheReason) {
  std::optional<trellis::PanicPayload> payload;
  probe::with_broken_stderr([&] {
    payload = trellis::catch_panic([] { trellis::process::write_stderr("lost\n"); });
  });
  ASSERT_TRUE(payload.has_value());
  const std::string prefix = "failed printing to stderr: ";
  EXPECT_EQ(payload->message.rfind(prefix, 0), 0u) << payload->message;
  EXPECT_GT(payload->message.size(), prefix.size()) << "the OS's reason follows";
}

// The flush that comes first is seen in tests/runtime/run_test.cpp, through the event loop's end.
TEST(ProcessExitDeathTest, EndsWithTheCode) {
  EXPECT_EXIT(trellis::process::exit(7), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(trellis::process::exit(101), testing::ExitedWithCode(101), "");
}

}  // namespace
