// The ways the context step ends the program, seen from outside: the fault builds of the program
// run as processes, with standard error captured, missing, or sent to a file.
#include <gtest/gtest.h>

#include <string>

#include "os_probe.hpp"

namespace {

using probe::ChildStderr;
using probe::Outcome;

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() < n ? text : text.substr(text.size() - n);
}

const std::string kFixedLine = "the generated Trellis context panicked during creation\n";
const std::string kContextThread = "create trellis generated context";

class ContextStepFailure : public testing::TestWithParam<ChildStderr> {};

TEST_P(ContextStepFailure, RefusedSpawnPanicsOnMainWithTheOsErrorAndNoFixedLine) {
  const Outcome out = probe::run_beside(QUILLET_FAULT_SPAWN_EXE, GetParam());
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.stderr_text.rfind("thread 'main' panicked at src/context_thread.cpp:", 0), 0u)
      << out.stderr_text;
  const std::string text = "\nunable to create thread with 8MiB stack: " +
                           probe::refused_stacks().back().text + "\n";
  EXPECT_EQ(tail(out.stderr_text, text.size()), text) << out.stderr_text;
  EXPECT_EQ(count(out.stderr_text, "panicked at"), 1u) << out.stderr_text;
  EXPECT_EQ(out.stderr_text.find(kFixedLine), std::string::npos);
}

TEST_P(ContextStepFailure, PanickingBuilderReportsOnItsThreadThenTheFixedLineLast) {
  const Outcome out = probe::run_beside(QUILLET_FAULT_CONTEXT_EXE, GetParam());
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.stderr_text.rfind("thread '" + kContextThread + "' panicked at src/context_thread.cpp:", 0),
            0u)
      << out.stderr_text;
  EXPECT_EQ(count(out.stderr_text, "panicked at"), 1u) << out.stderr_text;
  EXPECT_EQ(tail(out.stderr_text, kFixedLine.size()), kFixedLine) << out.stderr_text;
  EXPECT_EQ(count(out.stderr_text, kFixedLine), 1u);
}

// Not a panic: the report names the thread, and the process ends abnormally.
TEST_P(ContextStepFailure, BuilderOverflowingItsStackIsReportedAndEndsAbnormally) {
  const Outcome out = probe::run_beside(QUILLET_FAULT_OVERFLOW_EXE, GetParam());
  EXPECT_TRUE(probe::ended_by_stack_overflow(out))
      << "exit code " << out.exit_code << ", signal " << out.signal;
  EXPECT_EQ(out.stderr_text, "thread '" + kContextThread +
                                 "' has overflowed its stack\n"
                                 "fatal runtime error: stack overflow, aborting\n");
}

// The report reads the name of a thread that nothing named or asked the name of: where reading it
// the first time allocates, the handler would allocate on an exhausted stack.
TEST_P(ContextStepFailure, UnnamedThreadOverflowingItsStackIsReportedAsUnnamed) {
  const Outcome out = probe::run_beside(QUILLET_FAULT_UNNAMED_OVERFLOW_EXE, GetParam());
  EXPECT_TRUE(probe::ended_by_stack_overflow(out))
      << "exit code " << out.exit_code << ", signal " << out.signal;
  EXPECT_EQ(out.stderr_text,
            "thread '<unnamed>' has overflowed its stack\n"
            "fatal runtime error: stack overflow, aborting\n");
}

INSTANTIATE_TEST_SUITE_P(Stderr, ContextStepFailure,
                         testing::Values(ChildStderr::pipe, ChildStderr::file),
                         [](const testing::TestParamInfo<ChildStderr>& param) {
                           return param.param == ChildStderr::pipe ? "Pipe" : "File";
                         });

// Without standard error (a GUI process started without redirection), the writes do nothing and
// the ends are the same.
TEST(WithoutStderr, SameEnds) {
  EXPECT_EQ(probe::run_beside(QUILLET_FAULT_SPAWN_EXE, ChildStderr::none).exit_code, 101);
  EXPECT_EQ(probe::run_beside(QUILLET_FAULT_CONTEXT_EXE, ChildStderr::none).exit_code, 101);
  EXPECT_TRUE(probe::ended_by_stack_overflow(
      probe::run_beside(QUILLET_FAULT_OVERFLOW_EXE, ChildStderr::none)));
}

}  // namespace
