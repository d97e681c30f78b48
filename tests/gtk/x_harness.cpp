// The X tests' harness: child processes with line-wise output, the X server's view of a window
// (xwininfo, xprop) and pointer input (xdotool).
#include "x_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace xtest {
namespace {

void pause_for(Clock::duration d) { std::this_thread::sleep_for(d); }

std::string field_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  const auto end = text.find('\n', start);
  std::string value =
      text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!value.empty() && value.front() == ' ') value.erase(value.begin());
  return value;
}

void xdotool(const std::string& arguments) { capture("xdotool " + arguments); }

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// The system's default handler for https URLs and folders, as GIO finds it through the XDG
// folders: a script that writes each URL it gets into <folder>/opened.
void install_opener(const std::string& folder) {
  const std::string script = folder + "/opener.sh";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + folder + "/opened'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  write_file(folder + "/data/applications/trellis-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Trellis test opener\nExec=" + script +
                 " %u\nMimeType=x-scheme-handler/https;inode/directory;\nNoDisplay=true\n");
  write_file(folder + "/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=trellis-test-opener.desktop\n"
             "inode/directory=trellis-test-opener.desktop\n");
}

}  // namespace

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// Builds the child's environment, forks, and wires the child's standard input to one pipe and both
// its output streams to another. A reader thread then collects the output as lines for wait_line
// and lines.
Process::Process(std::vector<std::string> argv, std::vector<std::string> environment) {
  int in[2];
  int out[2];
  // With O_CLOEXEC the pipe ends do not survive execve; only the copies dup2 makes as descriptors
  // 0, 1 and 2 do. Without it the child would hold the write end of its own output pipe, and the
  // reader would never see end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The given entries replace inherited ones of the same name.
  std::vector<std::string> env = environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string inherited(*e);
    // The name keeps its '=' so that a given "PATH=..." replaces an inherited "PATH=..." but not
    // an inherited "PATHX=...". For example, a given "XDG_DATA_HOME=/tmp/x/data" drops the
    // inherited XDG_DATA_HOME entry.
    const std::string name = inherited.substr(0, inherited.find('=') + 1);
    const bool replaced =
        std::any_of(environment.begin(), environment.end(),
                    [&](const std::string& given) { return given.rfind(name, 0) == 0; });
    if (!replaced) env.push_back(inherited);
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child leads a process group of its own, so the destructor's kill(-pid_) reaches it and
    // everything it starts, and never the test itself.
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve does no PATH search, so argv[0] must be a full path, as in "/usr/bin/dbus-daemon".
    execve(args[0], args.data(), envp.data());
    // Standard error is already the output pipe here, so this message arrives as an ordinary
    // output line.
    std::fprintf(stderr, "exec %s failed: %s\n", args[0], std::strerror(errno));
    // _exit skips the atexit handlers and stream flushes of the forked copy of the test process.
    _exit(127);
  }
  // The parent closes the child's ends so that end of file on the output pipe follows only from
  // the child's side closing.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
}

// The first wait_exit(0s) checks once without waiting. A child still running gets SIGTERM and
// three seconds, then SIGKILL and three more.
Process::~Process() {
  if (!wait_exit(0s)) {
    kill(-pid_, SIGTERM);
    if (!wait_exit(3s)) {
      kill(-pid_, SIGKILL);
      wait_exit(3s);
    }
  }
  // The web view's helper processes follow their parent's group out.
  kill(-pid_, SIGKILL);
  // Joining after the group kill lets the reader finish, since its read returns once no process
  // holds the write end.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (reader_.joinable()) reader_.join();
}

// Splits output on '\n' and stores each complete line untaken, waking waiters once per line. Bytes
// after the last newline are dropped at end of file.
void Process::read_output(int fd) {
  std::string pending;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // A read error ends the reading just as end of file does.
    if (n <= 0) break;
    pending.append(buffer.data(), size_t(n));
    size_t newline = 0;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, newline));
      taken_.push_back(false);
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  // closed_ tells wait_line that no more lines can come, so it stops waiting early.
  closed_ = true;
  changed_.notify_all();
}

// Appends the newline and repeats partial writes. If a write fails, for example because the child
// has gone, the rest is dropped without a report.
void Process::send(const std::string& line) {
  const std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(stdin_fd_, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += size_t(n);
  }
}

// Rescans every line from the start on each wakeup and takes the first untaken match. Two waits
// for the same prefix therefore get successive matching lines, and lines that do not match stay
// for later waits.
std::optional<std::string> Process::wait_line(const std::string& prefix, Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + timeout;
  while (true) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!taken_[i] && lines_[i].rfind(prefix, 0) == 0) {
        taken_[i] = true;
        return lines_[i];
      }
    }
    if (closed_) return std::nullopt;
    // A spurious wakeup only causes one more scan; the deadline stays fixed.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

// Gives a copy that includes lines already taken by wait_line.
std::vector<std::string> Process::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> Process::wait_exit(Clock::duration timeout) {
  // The status is cached because a reaped child cannot be waited for again.
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by a signal reports 128 plus its number in the shell's manner, so SIGTERM
      // (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Polls every 20 ms. A waitpid error such as no such child gives nothing, just as a timeout
    // does.
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    pause_for(20ms);
  }
}

TestApp::TestApp(std::optional<int> http_port, const std::string& frames,
                 std::vector<std::string> environment) {
  char folder[] = "/tmp/trellis-xtest-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  data_dir_ = folder;
  // The opener must be in place before the application starts, because the XDG variables point the
  // application at it.
  install_opener(data_dir_);
  std::vector<std::string> argv{X_TEST_APP};
  if (http_port) argv.push_back(std::to_string(*http_port));
  // frames is passed only together with a port.
  if (http_port && !frames.empty()) argv.push_back(frames);
  // These come after the caller's entries. Process matches names against the whole given list, so
  // they replace the inherited XDG variables.
  environment.insert(environment.end(), {"XDG_DATA_HOME=" + data_dir_ + "/data",
                                         "XDG_CACHE_HOME=" + data_dir_ + "/cache",
                                         "XDG_CONFIG_HOME=" + data_dir_ + "/config"});
  process_ = std::make_unique<Process>(argv, std::move(environment));
  if (!report("loaded", 30s)) throw std::runtime_error("the test application's page did not load");
  const auto deadline = Clock::now() + 10s;
  // Polls xdotool for a visible window of the child's pid. strtoul takes the first id printed and
  // gives 0 on empty output, so 0 means not yet found.
  while (window_ == 0 && Clock::now() < deadline) {
    const std::string found = capture("xdotool search --onlyvisible --pid " +
                                      std::to_string(process_->pid()) + " 2>/dev/null");
    window_ = std::strtoul(found.c_str(), nullptr, 10);
    if (window_ == 0) pause_for(50ms);
  }
  if (window_ == 0) throw std::runtime_error("the test application's window did not show");
}

TestApp::~TestApp() {
  // The application is stopped before its data folder is removed.
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

std::optional<trellis::Json> TestApp::report(const std::string& name, Clock::duration timeout) {
  // The trailing space keeps a wait for "call:1" from taking the report of "call:12".
  const std::string prefix = "report " + name + " ";
  auto line = process_->wait_line(prefix, timeout);
  if (!line) return std::nullopt;
  return trellis::Json::parse(line->substr(prefix.size()), nullptr, false);
}

// Reads the lines that the opener script appended, without their newlines. A missing file, meaning
// nothing has been opened yet, gives an empty list.
std::vector<std::string> TestApp::opened_urls() const {
  std::vector<std::string> urls;
  FILE* file = std::fopen((data_dir_ + "/opened").c_str(), "r");
  if (file == nullptr) return urls;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), int(line.size()), file) != nullptr) {
    std::string url(line.data());
    while (!url.empty() && url.back() == '\n') url.pop_back();
    urls.push_back(url);
  }
  std::fclose(file);
  return urls;
}

// Each pass consumes one report of that name. The time left is recomputed each pass so that the
// total stays within timeout.
bool TestApp::report_reaches(const std::string& name, const trellis::Json& value,
                             Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto seen = report(name, left);
    if (!seen) return false;
    if (*seen == value) return true;
  }
}

std::optional<trellis::Json> TestApp::call_from_page(const std::string& cmd,
                                                     const trellis::Json& args,
                                                     const trellis::Json& options) {
  // Tags count up per TestApp, so each call waits only for its own "call:<tag>" report. cmd and
  // the tag are JSON-quoted to form JavaScript string literals.
  const std::string tag = std::to_string(++next_tag_);
  process_->send("eval testCall(" + trellis::Json(tag).dump() + ", " + trellis::Json(cmd).dump() +
                 ", " + args.dump() + ", " + options.dump() + ")");
  return report("call:" + tag);
}

// Parses xwininfo's absolute position and size. A missing X field, for example when the window is
// gone, gives nothing.
std::optional<Geometry> geometry(unsigned long window) {
  const std::string text = capture("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  const std::string x = field_after(text, "Absolute upper-left X:");
  if (x.empty()) return std::nullopt;
  return Geometry{std::atoi(x.c_str()),
                  std::atoi(field_after(text, "Absolute upper-left Y:").c_str()),
                  std::atoi(field_after(text, "Width:").c_str()),
                  std::atoi(field_after(text, "Height:").c_str())};
}

// Polls every 50 ms and checks at least once, even with a zero timeout. The last geometry seen
// comes back even when the predicate never held, so callers must test it again.
std::optional<Geometry> wait_geometry(unsigned long window,
                                      const std::function<bool(const Geometry&)>& predicate,
                                      Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::optional<Geometry> seen;
  while (true) {
    seen = geometry(window);
    if ((seen && predicate(*seen)) || Clock::now() >= deadline) return seen;
    pause_for(50ms);
  }
}

std::string property(unsigned long window, const std::string& atom) {
  return capture("xprop -id " + std::to_string(window) + " " + atom + " 2>/dev/null");
}

// The format '=$0+' makes xprop print every value, comma-separated, after one '='. strtoul with
// base 0 skips leading spaces and also accepts hex.
std::vector<unsigned long> cardinals(unsigned long window, const std::string& atom) {
  // One 32-bit cardinal after another, whatever xprop would otherwise draw (icons, say).
  const std::string text = capture("xprop -id " + std::to_string(window) + " -f " + atom +
                                   " 32c '=$0+' " + atom + " 2>/dev/null");
  std::vector<unsigned long> values;
  const auto equals = text.find('=');
  if (equals == std::string::npos) return values;
  std::istringstream in(text.substr(equals + 1));
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::strtoul(item.c_str(), nullptr, 0));
  return values;
}

// xprop lists the state atoms after '=' separated by ", ". Each item is trimmed of spaces and
// newlines. Output without '=' gives no states.
std::vector<std::string> net_wm_state(unsigned long window) {
  const std::string text = property(window, "_NET_WM_STATE");
  std::vector<std::string> states;
  const auto equals = text.find('=');
  if (equals == std::string::npos) return states;
  std::istringstream in(text.substr(equals + 1));
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto start = item.find_first_not_of(" \n");
    const auto end = item.find_last_not_of(" \n");
    if (start != std::string::npos) states.push_back(item.substr(start, end - start + 1));
  }
  return states;
}

// Also waits for a state to go away when present is false. The state is checked once before the
// deadline is considered.
bool wait_state(unsigned long window, const std::string& state, bool present,
                Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto states = net_wm_state(window);
    const bool has = std::find(states.begin(), states.end(), state) != states.end();
    if (has == present) return true;
    if (Clock::now() >= deadline) return false;
    pause_for(50ms);
  }
}

void pointer_move(int x, int y) {
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
  pause_for(60ms);
}

void pointer_press(int button) {
  xdotool("mousedown " + std::to_string(button));
  pause_for(100ms);
}

void pointer_release(int button) {
  xdotool("mouseup " + std::to_string(button));
  pause_for(100ms);
}

// There are six intermediate moves with integer steps, and the last one lands exactly on the
// target. From (0,0) to (100,0) the x values are 16, 33, 50, 66, 83 and 100.
void pointer_drag(int x, int y, int to_x, int to_y) {
  pointer_move(x, y);
  pointer_press();
  constexpr int kSteps = 6;
  for (int i = 1; i <= kSteps; ++i) {
    xdotool("mousemove " + std::to_string(x + (to_x - x) * i / kSteps) + " " +
            std::to_string(y + (to_y - y) * i / kSteps));
    pause_for(30ms);
  }
  pause_for(100ms);
  pointer_release();
}

HttpServer::HttpServer(const std::string& folder) {
  // Port 0 lets the system choose a free port. "-u" unbuffers Python's output, so the "Serving
  // HTTP on" line reaches the pipe at once.
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                               "127.0.0.1", "--directory", folder});
  const auto line = process_->wait_line("Serving HTTP on", 10s);
  if (!line) throw std::runtime_error("the HTTP server did not start");
  const auto at = line->find(" port ");
  port_ = at == std::string::npos ? 0 : std::atoi(line->c_str() + at + 6);
  if (port_ == 0) throw std::runtime_error("no port in: " + *line);
}

}  // namespace xtest
