// The OS probes of the tests on Linux.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "os_probe.hpp"

// Handed to posix_spawn in run_beside, so the child gets the current environment, including
// anything set_env added.
extern char** environ;

namespace probe {

std::size_t heap_bytes_in_use() {
  const struct mallinfo2 info = ::mallinfo2();  // every arena, mapped blocks too
  // uordblks counts the bytes of allocated chunks in the arenas and hblkhd the bytes in blocks
  // mapped on their own; their sum is all the heap memory handed out.
  return info.uordblks + info.hblkhd;
}

std::string own_os_thread_name() {
  char buf[64] = {};
  // On failure the test is marked failed but goes on, and the zeroed buffer yields an empty name.
  EXPECT_EQ(::pthread_getname_np(::pthread_self(), buf, sizeof buf), 0);
  return buf;
}

bool os_keeps_whole_thread_names() { return false; }

std::size_t own_stack_reservation() {
  pthread_attr_t attr;
  EXPECT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
  std::size_t size = 0;
  EXPECT_EQ(::pthread_attr_getstacksize(&attr, &size), 0);
  ::pthread_attr_destroy(&attr);
  return size;
}

// The kernel's thread id, not the pthread_t, so it matches what the OS reports for the thread.
std::uint64_t own_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string capture_stderr(const std::function<void()>& f) {
  // Flushing first keeps text that stdio buffered before the call out of the capture.
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  EXPECT_NE(tmp, nullptr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(tmp), STDERR_FILENO);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  // The file shares one offset with descriptor 2, which f's writes left at the end, so reading
  // must start over from the beginning.
  std::rewind(tmp);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

std::string first_stderr_write(const std::function<void()>& f) {
  // A packet-mode pipe hands each write(2) to one read(2).
  int fds[2];
  // O_DIRECT makes the pipe packet-mode, and read returns one packet; a write longer than the
  // 4096-byte buffer comes back only in part.
  EXPECT_EQ(::pipe2(fds, O_DIRECT), 0);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  // Descriptor 2 is restored and both write ends closed before reading, so read returns 0 instead
  // of blocking when f wrote nothing.
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  char buf[4096];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void without_stderr(const std::function<void()>& f) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

void with_broken_stderr(const std::function<void()>& f) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // SIGPIPE is ignored while f runs, so a write to the pipe with no reader fails with EPIPE
  // instead of ending the test process; the old action is put back afterwards.
  struct sigaction ignore {};
  struct sigaction saved_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved_action);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::sigaction(SIGPIPE, &saved_action, nullptr);
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::string expected_hash_key_source() { return "getrandom"; }

std::vector<RefusedStack> refused_stacks() {
  // Each entry pairs a size with its errno and strerror text; the second size is half of size_t's
  // range with the low 12 bits cleared, on 64 bits 2^63 − 4096, a multiple of 4096.
  return {{"below the minimum", 1024, EINVAL, std::strerror(EINVAL)},
          {"more address space than exists",
           std::numeric_limits<std::size_t>::max() / 2 & ~std::size_t{0xfff}, EAGAIN,
           std::strerror(EAGAIN)}};
}

std::function<bool(int)> aborted() { return ::testing::KilledBySignal(SIGABRT); }

Outcome run_beside(const std::string& name, ChildStderr where) {
  // Resolving /proc/self/exe finds the test's own directory whatever the working directory is.
  const std::string exe =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
  char file_template[] = "/tmp/trellis-stderr-XXXXXX";
  int file_fd = -1;
  int pipe_fds[2] = {-1, -1};
  // Both ends are close-on-exec; the child gets the write end only through the dup2 below, as
  // descriptor 2, so in the none and file cases it holds no pipe end at all.
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  switch (where) {
    case ChildStderr::none:
      posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
      break;
    case ChildStderr::pipe:
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
      break;
    case ChildStderr::file:
      // mkstemp rewrites the XXXXXX in file_template in place, so the later unlink removes the
      // file it created.
      file_fd = ::mkstemp(file_template);
      EXPECT_GE(file_fd, 0);
      posix_spawn_file_actions_adddup2(&actions, file_fd, STDERR_FILENO);
      break;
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
    // poll waits at most the time left; on the deadline the child is killed, and waitpid then
    // reports SIGKILL with exit_code left at -1.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file; any error other than EINTR also stops reading.
    if (n <= 0) break;
    outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (file_fd >= 0) {
    ::lseek(file_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_fd, buffer, sizeof buffer)) > 0;) {
      outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(file_fd);
    ::unlink(file_template);
  }
  return outcome;
}

bool ended_by_stack_overflow(const Outcome& outcome) {
  return outcome.exit_code == -1 && outcome.signal == SIGABRT;
}

DefaultStackSize::DefaultStackSize(std::size_t bytes) {
  // saved_ is a void*, so the old defaults live on the heap and the destructor casts them back.
  auto* saved = new pthread_attr_t;
  ::pthread_getattr_default_np(saved);
  saved_ = saved;
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, bytes);
  ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
}

DefaultStackSize::~DefaultStackSize() {
  auto* saved = static_cast<pthread_attr_t*>(saved_);
  ::pthread_setattr_default_np(saved);
  ::pthread_attr_destroy(saved);
  delete saved;
}

}  // namespace probe
