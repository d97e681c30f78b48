// The two ways the context step ends the program, seen from outside: the fault builds of the
// program run as processes, with standard error captured and with it closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string stderr_text;
};

// Runs `exe` with no arguments; standard error is a pipe, or closed when `close_stderr`. Gives
// up after 30 s (the process is killed and the test fails on its exit code).
Outcome run_process(const std::string& exe, bool close_stderr) {
  int pipe_fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (close_stderr) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(spawned);
    ::close(pipe_fds[0]);
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kFixedLine = "the generated Trellis context panicked during creation\n";

TEST(ContextStepFailure, RefusedSpawnPanicsOnMainWithTheOsErrorAndNoFixedLine) {
  const Outcome out = run_process(QUILLET_FAULT_SPAWN_EXE, false);
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.stderr_text.rfind("thread 'main' panicked at src/context_thread.cpp:", 0), 0u)
      << out.stderr_text;
  const std::string text =
      "\nunable to create thread with 8MiB stack: " + std::string(std::strerror(EAGAIN)) + "\n";
  ASSERT_GE(out.stderr_text.size(), text.size());
  EXPECT_EQ(out.stderr_text.substr(out.stderr_text.size() - text.size()), text) << out.stderr_text;
  EXPECT_EQ(count(out.stderr_text, "panicked at"), 1u) << out.stderr_text;
  EXPECT_EQ(out.stderr_text.find(kFixedLine), std::string::npos);
}

TEST(ContextStepFailure, PanickingBuilderReportsOnItsThreadThenTheFixedLineLast) {
  const Outcome out = run_process(QUILLET_FAULT_CONTEXT_EXE, false);
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_EQ(out.stderr_text.rfind(
                "thread 'create trellis generated context' panicked at src/context_thread.cpp:", 0),
            0u)
      << out.stderr_text;
  EXPECT_EQ(count(out.stderr_text, "panicked at"), 1u) << out.stderr_text;
  ASSERT_GE(out.stderr_text.size(), kFixedLine.size());
  EXPECT_EQ(out.stderr_text.substr(out.stderr_text.size() - kFixedLine.size()), kFixedLine)
      << out.stderr_text;
  EXPECT_EQ(count(out.stderr_text, kFixedLine), 1u);
}

class WithoutStderr : public testing::TestWithParam<const char*> {};

TEST_P(WithoutStderr, SameExitCode) { EXPECT_EQ(run_process(GetParam(), true).exit_code, 101); }

INSTANTIATE_TEST_SUITE_P(FaultBuilds, WithoutStderr,
                         testing::Values(QUILLET_FAULT_SPAWN_EXE, QUILLET_FAULT_CONTEXT_EXE));

}  // namespace
