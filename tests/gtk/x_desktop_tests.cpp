// Tests of what the real window hands to the desktop: revealing files through a file manager on a
// private session bus, which must never hold the window, and Chinese text drawn with real glyphs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "x_harness.hpp"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using trellis::Json;
using namespace xtest;

// A session bus of the test's own (dbus-daemon) with the stand-in file manager on it, and a
// folder with a file and a subfolder to reveal.
class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/trellis-reveal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    bus_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                 "--config-file=" + (folder_ / "bus.conf").string()});
    const auto address = bus_->wait_line("unix:", 10s);
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    address_ = "DBUS_SESSION_BUS_ADDRESS=" + *address;
    standin_ = std::make_unique<Process>(std::vector<std::string>{FILE_MANAGER_STANDIN},
                                         std::vector<std::string>{address_});
    ASSERT_TRUE(standin_->wait_line("ready", 10s)) << "the stand-in file manager did not start";
    std::filesystem::create_directories(folder_ / "报告");
    std::ofstream(folder_ / "报告" / "第 1 季度.txt") << "x";
  }

  void TearDown() override {
    standin_.reset();
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Starts a reveal from the page without waiting for its answer ("report call:<tag>").
  static void start_reveal(TestApp& app, const std::string& tag, const Json& paths) {
    app.process().send("eval testCall(" + Json(tag).dump() +
                       ", 'plugin:opener|reveal_item_in_dir', " + Json{{"paths", paths}}.dump() +
                       ", {})");
  }

  static bool answered(TestApp& app, const std::string& tag) {
    for (const auto& line : app.process().lines()) {
      if (line.rfind("report call:" + tag + " ", 0) == 0) return true;
    }
    return false;
  }

  // While a reveal waits for the file manager, the window still takes another command and real
  // pointer input.
  static void expect_window_responsive(TestApp& app) {
    EXPECT_EQ(app.call_from_page("test_probe", Json::object()),
              (Json{{"ok", true}, {"value", {{"probe", "answered"}}}}));
    const auto where = geometry(app.window());
    ASSERT_TRUE(where);
    pointer_move(where->x + 640, where->y + 500);
    pointer_press();
    pointer_release();
    const auto press = app.report("mousedown", 10s);
    ASSERT_TRUE(press) << "the page got no press";
    EXPECT_EQ((*press)["button"], 0);
  }

  std::filesystem::path folder_;
  std::string address_;
  std::unique_ptr<Process> bus_;
  std::unique_ptr<Process> standin_;
};

TEST_F(FileManager, ASlowFileManagerHoldsOnlyThePagesCallNotTheWindow) {
  TestApp app(std::nullopt, {}, {address_});
  const std::string file = (folder_ / "报告" / "第 1 季度.txt").string();
  // A folder named with a trailing separator is revealed as the folder itself, in its parent.
  start_reveal(app, "reveal", Json::array({file, (folder_ / "报告").string() + "/"}));
  const auto shown = standin_->wait_line("ShowItems", 10s);
  ASSERT_TRUE(shown) << "the file manager got no call";
  const std::string folder_uri = "file://" + folder_.string() + "/%E6%8A%A5%E5%91%8A";
  EXPECT_EQ(*shown,
            "ShowItems " + folder_uri + "/%E7%AC%AC%201%20%E5%AD%A3%E5%BA%A6.txt " + folder_uri);

  expect_window_responsive(app);
  EXPECT_FALSE(answered(app, "reveal")) << "the page was answered before the file manager";
  standin_->send("answer");
  EXPECT_EQ(app.report("call:reveal", 10s), (Json{{"ok", true}, {"value", nullptr}}));

  // A refusal reaches the page as a failure that says so.
  start_reveal(app, "refused", Json::array({file}));
  ASSERT_TRUE(standin_->wait_line("ShowItems", 10s));
  standin_->send("refuse");
  const auto refused = app.report("call:refused", 10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_THAT((*refused)["value"].get<std::string>(),
              AllOf(StartsWith("cannot reveal " + file + ": the file manager refused"),
                    HasSubstr("the stand-in refuses")));
}

TEST_F(FileManager, AFileManagerThatNeverAnswersEndsInAClearFailure) {
  TestApp app(std::nullopt, {}, {address_});
  const std::string file = (folder_ / "报告" / "第 1 季度.txt").string();
  const auto asked = Clock::now();
  start_reveal(app, "reveal", Json::array({file}));
  ASSERT_TRUE(standin_->wait_line("ShowItems", 10s));
  expect_window_responsive(app);
  EXPECT_FALSE(answered(app, "reveal")) << "the window took input only once the wait was over";
  const auto outcome = app.report("call:reveal", 20s);
  ASSERT_TRUE(outcome) << "the page was never answered";
  EXPECT_EQ(
      *outcome,
      (Json{{"ok", false},
            {"value", "cannot reveal " + file + ": the file manager did not answer within 5 s"}}));
  EXPECT_GE(Clock::now() - asked, 4s) << "answered before the file manager's time was up";
}

TEST_F(FileManager, WithoutAFileManagerTheFirstItemsFolderIsOpened) {
  standin_.reset();  // its name leaves the bus with it
  TestApp app(std::nullopt, {}, {address_});
  const std::string file = (folder_ / "报告" / "第 1 季度.txt").string();
  start_reveal(app, "reveal", Json::array({file}));
  EXPECT_EQ(app.report("call:reveal", 10s), (Json{{"ok", true}, {"value", nullptr}}));
  const auto deadline = Clock::now() + 10s;
  while (app.opened_urls().empty() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // GIO hands a local folder to the handler's %u as its path.
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{(folder_ / "报告").string()});
}

// --- Chinese text on a machine whose only CJK font is the one the program depends on ----------

TEST(Text, TheTitleBarsChineseTooltipsAreDrawnWithGlyphsNotBoxes) {
  // "最小化", "最大化/还原", "关闭": some installed font covers every character.
  EXPECT_NE(capture("fc-list ':charset=6700 5c0f 5316 5927 8fd8 539f 5173 95ed' family"), "")
      << "no font covers the tooltips' characters";
  TestApp app;
  // Each character drawn alone in the engine, against U+10FFFD, which no font has: a character
  // without a glyph is drawn as that same box (or as nothing).
  app.process().send(
      "eval (() => {"
      "  const canvas = document.createElement('canvas'); canvas.width = 40; canvas.height = 40;"
      "  const g = canvas.getContext('2d', {willReadFrequently: true});"
      "  const ink = (text) => { g.clearRect(0, 0, 40, 40); g.font = '28px sans-serif';"
      "    g.fillText(text, 4, 32); const a = g.getImageData(0, 0, 40, 40).data;"
      "    let s = ''; for (let i = 3; i < a.length; i += 4) s += a[i] > 127 ? '#' : '.';"
      "    return s; };"
      "  const none = ink('\\u{10FFFD}');"
      "  const chars = [...'最小化大还原关闭'];"
      "  const seen = chars.map(ink);"
      "  report('glyphs', {boxes: chars.filter((c, i) => seen[i] === none),"
      "    blank: chars.filter((c, i) => !seen[i].includes('#')),"
      "    distinct: new Set(seen).size});"
      "})()");
  const auto glyphs = app.report("glyphs");
  ASSERT_TRUE(glyphs);
  EXPECT_EQ((*glyphs)["boxes"], Json::array());
  EXPECT_EQ((*glyphs)["blank"], Json::array());
  EXPECT_EQ((*glyphs)["distinct"], 8);
}

}  // namespace
