// quillet-inspect run as a process: its answers on standard output and its exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The child gets the test's own environment, so variables such as `QUILLET_SERVICE_ORIGIN` reach
// the tool.
extern char** environ;

namespace {

// `exit_code` stays -1 when the child did not exit normally, for example when a signal killed it.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Reads until end of file. A read error (n < 0) ends the loop the same way, returning whatever
// text arrived before it.
std::string read_all(int fd) {
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// Runs the tool with `args`; standard error goes to a temporary file so that neither pipe can
// fill up while the other is read.
ToolRun run_tool(std::vector<std::string> args) {
  // The tool path comes only from `QUILLET_INSPECT`. `posix_spawn`, unlike `posix_spawnp`, does
  // not search PATH, so the variable must name the file itself.
  const char* tool = std::getenv("QUILLET_INSPECT");
  if (tool == nullptr) throw std::runtime_error("QUILLET_INSPECT is not set");
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  // `argv` points into the strings of `args`. This is valid because `args` is a by-value parameter
  // alive until the function returns, and nothing resizes it after this point.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  // `mkstemp` rewrites the X's in place, so `err_path` afterwards holds the real file name used by
  // `unlink` below.
  char err_path[] = "/tmp/quillet-inspect-stderr-XXXXXX";
  const int err_fd = mkstemp(err_path);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output goes to the pipe's write end and standard error to the temporary
  // file. The child's copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading. Otherwise `read_all` never sees end of
  // file, because a writer would remain open.
  close(out_pipe[1]);
  if (spawned != 0) throw std::runtime_error("could not start " + std::string(tool));
  ToolRun run;
  run.out = read_all(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  // The child is reaped only after its standard output is drained, so it cannot block on a full
  // pipe while the parent waits.
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The child shares this file's offset through `dup2`, which is left at the end of its writes.
  // Rewinding lets `read_all` see the whole of standard error.
  lseek(err_fd, 0, SEEK_SET);
  run.err = read_all(err_fd);
  close(err_fd);
  unlink(err_path);
  return run;
}

// Uses the same override variable the tool sees, falling back to a fixed origin when it is unset.
std::string service() {
  const char* origin = std::getenv("QUILLET_SERVICE_ORIGIN");
  return origin == nullptr ? std::string("https://quillet.oskavel.com") : std::string(origin);
}

TEST(InspectTool, ContextPrintsTheWholeContextAsJson) {
  const ToolRun run = run_tool({"context"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::ordered_json context = nlohmann::ordered_json::parse(run.out);
  const auto& policy = context.at("accessPolicy");
  ASSERT_EQ(policy.at("manifests").size(), 12u);
  EXPECT_EQ(policy.at("manifests").begin().key(), "__app-acl__");
  EXPECT_EQ(policy.at("manifests").at("core:window").at("permissions").size(), 156u);
  const auto& grants = policy.at("allowedCommands");
  ASSERT_EQ(grants.size(), 104u);
  EXPECT_EQ(grants.begin().key(), "desktop_win_close");
  const auto& maximised = grants.at("plugin:window|is_maximized");
  ASSERT_EQ(maximised.size(), 19u);
  EXPECT_EQ(maximised[0].at("origin"), "local");
  EXPECT_EQ(maximised[2].at("origin"), "http://127.0.0.1:1420");
  EXPECT_EQ(maximised[18].at("origin"), service() + "/*");
  EXPECT_EQ(maximised[18].at("windows"), nlohmann::ordered_json::array({"main"}));
  EXPECT_EQ(policy.at("globalScopes").at("opener").at("allow").size(), 16u);
  const auto& window = context.at("configuration").at("app").at("windows").at(0);
  EXPECT_EQ(window.size(), 61u);
  EXPECT_EQ(window.begin().key(), "label");
  EXPECT_EQ(window.at("title"), "QuilletAI");
  EXPECT_EQ(context.at("packageDetails").at("packageName"), "quillet-desktop");
  EXPECT_EQ(context.at("globalScriptApiBytes").size(), 2u);
  // The default icon may be null. Its byte count is checked only when an icon is present.
  if (!context.at("defaultWindowIcon").is_null()) {
    EXPECT_EQ(context.at("defaultWindowIcon").at("bytes"), 4096);
  }
}

struct AdmitCase {
  std::vector<std::string> args;
  std::string answer;
};

// A refusal is also an answer. Every case must exit 0 and print exactly one line on standard
// output. The cases reject a control command from the service origin and reject window "other",
// since every grant names window "main" only.
TEST(InspectTool, AdmitAndOpenUrlAnswerOnStandardOutput) {
  const std::vector<AdmitCase> cases = {
      {{"admit", "desktop_win_close", "main", "main", "local"}, "admitted"},
      {{"admit", "desktop_win_close", "main", "main", service() + "/"},
       "Command desktop_win_close not allowed by ACL"},
      {{"admit", "plugin:window|is_maximized", "main", "main", service() + "/chat?x#y"},
       "admitted"},
      {{"admit", "plugin:window|close", "other", "other", "local"},
       "Command plugin:window|close not allowed by ACL"},
      {{"open-url", "https://example.com/a"}, "admitted: https://example.com/a"},
      {{"open-url", "https:/\\evil.com"}, "admitted: https://evil.com/"},
      {{"open-url", "mailto:a@b.c?subject=x\nBcc: evil@x"},
       "Cannot open url \"mailto:a@b.c?subject=x\\nBcc: evil@x\": it holds a control character "
       "(0x0A)"},
      {{"open-url", "https://"},
       "Cannot open url \"https://\": it is not a valid https URL: empty host in \"https://\""},
      {{"open-url", "file:///etc/passwd"}, "Not allowed to open url file:///etc/passwd"},
      {{"open-url", "https://example.com", "firefox"},
       "Not allowed to open url https://example.com with firefox"},
  };
  for (const AdmitCase& c : cases) {
    const ToolRun run = run_tool(c.args);
    // `c.args[1]` names the case in failure output: the command for admit cases and the URL for
    // open-url ones.
    EXPECT_EQ(run.exit_code, 0) << c.args[1] << " " << run.err;
    EXPECT_EQ(run.out, c.answer + "\n") << c.args[1];
  }
}

// Each malformed invocation must exit 2, print a usage line on standard error, and print nothing
// on standard output.
TEST(InspectTool, BadArgumentsExitWithTwoAndAUsageLine) {
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"nonsense"},
                                                     {"context", "extra"},
                                                     {"admit", "desktop_win_close", "main"},
                                                     {"open-url"},
                                                     {"open-url", "a", "b", "c"},
                                                     {"url-pattern", "https://*"}};
  for (const auto& args : bad) {
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(run.err.find("usage: quillet-inspect"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

// An unparseable pattern is still a successful run (exit 0). The tool reports it as an "error: "
// line on standard output.
TEST(InspectTool, UrlPatternMatchesOrExplains) {
  EXPECT_EQ(run_tool({"url-pattern", "https://example.com/*", "https://example.com/a"}).out,
            "match\n");
  EXPECT_EQ(run_tool({"url-pattern", "https://example.com/a", "https://example.com/b"}).out,
            "no match\n");
  const ToolRun broken = run_tool({"url-pattern", "https://example.com/{", "https://example.com/"});
  EXPECT_EQ(broken.exit_code, 0);
  EXPECT_TRUE(broken.out.starts_with("error: ")) << broken.out;
}

}  // namespace
