// Tests of what the service's web application relies on in the real engine: the data it keeps
// in its frame survives a restart, and downloads land where the person is told, never over a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "x_harness.hpp"

namespace {

using trellis::Json;
using namespace xtest;

// Closes the window as a person does (the window manager's close, Alt+F4) and waits for the
// application to end on its own.
void close_as_a_person(TestApp& app) {
  wait_geometry(app.window(), [](const Geometry& g) { return g.width == 1280; });
  capture("xdotool windowactivate --sync " + std::to_string(app.window()) + " key alt+F4");
  EXPECT_EQ(app.process().wait_exit(20s), 0);
}

// --- The service's stored data ----------------------------------------------------------------

// The service's frame keeps its cookies, set by its script or by its server, from one run to the
// next; the local page keeps its own storage. (The frame's localStorage and IndexedDB are kept
// in memory by the engine for a third-party frame, and do not survive a restart.)
TEST(ServiceData, TheFramesCookiesSurviveARestart) {
  HttpsServer service{TEST_PAGES "/service"};
  TempFolder home;
  AppOptions options;
  options.port = service.port();
  options.frames = "storage.html";
  options.tls_certificate = service.certificate();
  options.folder = home.path();

  {
    TestApp first(options);
    const auto read = first.report("remote:storage:read");
    ASSERT_TRUE(read) << "the stand-in service's page did not load in the frame";
    EXPECT_EQ((*read)["from"], "https://127.0.0.1:" + std::to_string(service.port()));
    EXPECT_EQ((*read)["outcome"]["cookie"], nullptr);
    EXPECT_EQ((*read)["outcome"]["header"], nullptr);
    first.process().send(
        "eval document.querySelector('iframe').contentWindow.postMessage({write: 'kept'}, '*');"
        " localStorage.setItem('top', 'kept');");
    const auto written = first.report("remote:storage:written");
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["outcome"], "kept");
    close_as_a_person(first);
  }
  TestApp second(options);
  const auto read = second.report("remote:storage:read");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["outcome"]["cookie"], "kept") << "the cookie the frame's script set";
  EXPECT_EQ((*read)["outcome"]["header"], "kept") << "the cookie the service's response set";
  second.process().send("eval report('top', localStorage.getItem('top'))");
  EXPECT_EQ(second.report("top"), Json("kept")) << "the local page's own storage";
}

// --- Downloads -----------------------------------------------------------------------------

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What the stand-in service sends for its generated bodies.
std::string pattern(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "0123456789";
  return text.substr(0, size);
}

// The test application framing the stand-in service's download page, with a download folder of
// its own that already holds the person's own report.csv, and no session bus (so no file manager
// service: a saved file is shown by opening its folder with the system's handler).
class Downloads : public ::testing::Test {
 protected:
  static constexpr const char* kOwn = "my own report, not to be lost\n";

  void SetUp() override {
    if (bus_.empty()) bus_ = "unix:path=" + home_.path() + "/no-bus";
    write_file(home_.path() + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + folder() + "\"\n");
    write_file(folder() + "/report.csv", kOwn);
    AppOptions options;
    options.port = service_.port();
    options.frames = "downloads.html";
    options.tls_certificate = service_.certificate();
    options.folder = home_.path();
    options.environment = {"HOME=" + home_.path(), "DBUS_SESSION_BUS_ADDRESS=" + bus_};
    app_ = std::make_unique<TestApp>(options);
    ASSERT_TRUE(app_->report("remote:downloads:ready"));
  }

  std::string folder() const { return home_.path() + "/Downloads"; }

  void ask(const std::string& kind, const std::string& name = {}) {
    app_->process().send(
        "eval document.querySelector('iframe').contentWindow.postMessage({download: " +
        Json(kind).dump() + ", name: " + Json(name).dump() + "}, '*')");
  }

  // The file the next finished download was saved as.
  std::string saved() {
    const auto line = app_->process().wait_line("download saved: ", 30s);
    return line ? line->substr(std::string("download saved: ").size()) : std::string("(none)");
  }

  // Every file in the download folder, by name, with its content.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      found[entry.path().filename().string()] = read_file(entry.path());
    }
    return found;
  }

  HttpsServer service_{TEST_PAGES "/service"};
  TempFolder home_;
  std::string bus_;
  std::unique_ptr<TestApp> app_;
};

// The same, on a session bus of the test's own where a file manager service answers.
class DownloadsWithAFileManager : public Downloads {
 protected:
  void SetUp() override {
    const auto address = bus_daemon_.wait_line("unix:", 10s);
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    bus_ = *address;
    file_manager_ =
        std::make_unique<Process>(std::vector<std::string>{FILE_MANAGER_STANDIN, "--answer"},
                                  std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_});
    ASSERT_TRUE(file_manager_->wait_line("ready", 10s)) << "the file manager stand-in";
    Downloads::SetUp();
  }
  void TearDown() override {
    app_.reset();
    file_manager_.reset();
  }

  Process bus_daemon_{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}};
  std::unique_ptr<Process> file_manager_;
};

TEST_F(Downloads, EachKindIsSavedUnderAFreeNameBesideThePersonsOwnFile) {
  const std::string served = read_file(TEST_PAGES "/service/files/report.csv");
  ask("anchor");
  EXPECT_EQ(saved(), folder() + "/report (1).csv") << "a link with the download attribute";
  ask("attachment", "季度报告.csv");
  EXPECT_EQ(saved(), folder() + "/季度报告.csv") << "an attachment with a Chinese filename*";
  ask("attachment", "季度报告.csv");
  EXPECT_EQ(saved(), folder() + "/季度报告 (1).csv");
  ask("blob", "report.csv");
  EXPECT_EQ(saved(), folder() + "/report (2).csv") << "a script's blob: download";
  ask("anchor");
  EXPECT_EQ(saved(), folder() + "/report (3).csv");

  EXPECT_EQ(files(), (std::map<std::string, std::string>{
                         {"report.csv", kOwn},
                         {"report (1).csv", served},
                         {"report (2).csv", "made by a script\n"},
                         {"report (3).csv", served},
                         {"季度报告.csv", pattern(5000)},
                         {"季度报告 (1).csv", pattern(5000)},
                     }));
  // Each saved file is shown: without a file manager service, its folder is opened (GIO hands a
  // local folder to the handler as its path).
  const auto deadline = Clock::now() + 10s;
  while (app_->opened_urls().size() < 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(app_->opened_urls(), std::vector<std::string>(5, folder()));
}

TEST_F(DownloadsWithAFileManager, TheSavedFileIsShownInTheFileManager) {
  ask("anchor");
  EXPECT_EQ(saved(), folder() + "/report (1).csv");
  ask("attachment", "报告.csv");
  EXPECT_EQ(saved(), folder() + "/报告.csv");
  EXPECT_EQ(file_manager_->wait_line("shown "), "shown file://" + folder() + "/report%20(1).csv");
  EXPECT_EQ(file_manager_->wait_line("shown "),
            "shown file://" + folder() + "/%E6%8A%A5%E5%91%8A.csv");
  EXPECT_EQ(app_->opened_urls(), std::vector<std::string>{}) << "no folder was opened besides";
}

TEST_F(Downloads, ANameThatWouldLeaveTheFolderOrHideIsMadePlain) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../.bashrc", "bashrc"},
      {".hidden", "hidden"},
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"a\\b\u0007.txt", "a_b_.txt"},
  };
  for (const auto& [name, plain] : cases) {
    ask("blob", name);
    EXPECT_EQ(saved(), folder() + "/" + plain) << name;
  }
  ask("attachment", "../../.profile");
  const std::string path = saved();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), folder());
  EXPECT_NE(std::filesystem::path(path).filename().string().front(), '.');
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.profile"));
}

TEST_F(Downloads, ABrokenTransferLeavesNoFile) {
  ask("broken");
  const auto line = app_->process().wait_line("download failed: ", 30s);
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, ::testing::HasSubstr(folder() + "/broken.bin"));
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"report.csv", kOwn}}));
}

TEST_F(Downloads, ClosingTheWindowDuringADownloadLeavesNoFile) {
  ask("stalled");
  // The transfer is under way once the engine writes its part file.
  const auto deadline = Clock::now() + 20s;
  while (!std::filesystem::exists(folder() + "/stalled.bin.wkdownload") &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(std::filesystem::exists(folder() + "/stalled.bin")) << "the download did not start";
  close_as_a_person(*app_);
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"report.csv", kOwn}}));
}

}  // namespace
