// Tests of the real window under Xvfb with openbox (1920 × 1080): what the X server reports of
// the window, window requests and their events, caption drags and edge resizes with real pointer
// input, requests for other windows, the content process ending, which pages the command bridge
// admits and what the engine lets pages use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "x_harness.hpp"

namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using trellis::Json;
using namespace xtest;

// A 1280 × 820 window centred on the 1920 × 1080 screen.
constexpr Geometry kStart{320, 130, 1280, 820};

Json admitted(const Json& value) { return Json{{"ok", true}, {"value", value}}; }
Json refused(const std::string& text) { return Json{{"ok", false}, {"value", text}}; }
std::string acl_refusal(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

void expect_geometry(const std::optional<Geometry>& seen, const Geometry& want) {
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->x, want.x);
  EXPECT_EQ(seen->y, want.y);
  EXPECT_EQ(seen->width, want.width);
  EXPECT_EQ(seen->height, want.height);
}

std::optional<Geometry> wait_for(unsigned long window, const Geometry& want) {
  return wait_geometry(window, [want](const Geometry& g) {
    return g.x == want.x && g.y == want.y && g.width == want.width && g.height == want.height;
  });
}

std::optional<Geometry> wait_started(unsigned long window) { return wait_for(window, kStart); }

// --- Without a display ------------------------------------------------------------------------

TEST(NoDisplay, BuildingTheApplicationFailsWithAnErrorInsteadOfACrash) {
  Process app({X_TEST_APP}, {"DISPLAY=", "GDK_BACKEND=x11", "WAYLAND_DISPLAY="});
  const auto message = app.wait_line("trellis-x-test-app: ", 20s);
  ASSERT_TRUE(message);
  EXPECT_THAT(*message, HasSubstr("failed to initialise GTK: cannot open display"));
  EXPECT_EQ(app.wait_exit(10s), 1);
}

// --- The window as the X server sees it -----------------------------------------------------

TEST(Window, IsFramelessCentredAndSizedWithItsMinimumHint) {
  TestApp app;
  expect_geometry(wait_started(app.window()), kStart);
  EXPECT_THAT(property(app.window(), "WM_NORMAL_HINTS"),
              HasSubstr("program specified minimum size: 960 by 640"));
  const auto motif = cardinals(app.window(), "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_NE(motif[0] & 2u, 0u) << "the decorations field is in use";
  EXPECT_EQ(motif[2], 0u) << "no decorations";
  EXPECT_THAT(property(app.window(), "_NET_FRAME_EXTENTS"), HasSubstr("0, 0, 0, 0"));
}

// The first window on the screens that the fit runs give it (tests/gtk/CMakeLists.txt: an X
// session each, of a size and with a panel as a taskbar): the work area, and where the window
// opens. The definition asks for 1280 x 820, at least 960 x 640; the Win32 backend's table in
// tests/win32/window_test.cpp follows the same rule.
struct FitCase {
  Geometry work;
  Geometry window;
  const char* what;
};
const FitCase kFitCases[] = {
    {{0, 0, 1920, 1080}, kStart, "1920 x 1080: the definition's size"},
    {{0, 0, 1366, 768}, {43, 0, 1280, 768}, "1366 x 768: as tall as the screen"},
    {{0, 0, 1366, 728}, {43, 0, 1280, 728}, "1366 x 768, panel of 40 at the bottom"},
    {{0, 0, 1024, 600}, {0, 0, 1024, 600}, "1024 x 600: below the minimum height"},
    {{0, 30, 1024, 570}, {0, 30, 1024, 570}, "1024 x 600, panel of 30 at the top"},
    {{40, 0, 760, 600}, {40, 0, 760, 600}, "800 x 600, panel of 40 on the left"},
};

TEST(FirstWindow, FitsTheWorkAreaCentred) {
  const std::string text = capture("xprop -root _NET_WORKAREA 2>/dev/null");
  Geometry work{};
  ASSERT_EQ(std::sscanf(text.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &work.x,
                        &work.y, &work.width, &work.height),
            4)
      << text;
  const FitCase* found = nullptr;
  for (const FitCase& c : kFitCases) {
    if (c.work.x == work.x && c.work.y == work.y && c.work.width == work.width &&
        c.work.height == work.height) {
      found = &c;
    }
  }
  ASSERT_NE(found, nullptr) << "no case for the work area " << text;
  SCOPED_TRACE(found->what);
  TestApp app;
  expect_geometry(wait_for(app.window(), found->window), found->window);
  // The minimum holds, but gives way to a work area that is smaller than it.
  const std::string minimum = "program specified minimum size: " +
                              std::to_string(std::min(960, work.width)) + " by " +
                              std::to_string(std::min(640, work.height));
  EXPECT_THAT(property(app.window(), "WM_NORMAL_HINTS"), HasSubstr(minimum));
}

TEST(Window, CarriesTheTitleAndTheDefaultIcon) {
  TestApp app;
  EXPECT_THAT(property(app.window(), "_NET_WM_NAME"), HasSubstr("\"Trellis X test\""));
  const auto icon = cardinals(app.window(), "_NET_WM_ICON");
  ASSERT_GE(icon.size(), 2u + 32u * 32u);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  // ARGB of pixel (x, y) of the test icon: opaque, red 8x, green 8y, blue 0x40.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 5}, std::pair{31, 31}}) {
    const unsigned long want = 0xff000000ul | (8ul * x) << 16 | (8ul * y) << 8 | 0x40ul;
    EXPECT_EQ(icon[2 + size_t(y) * 32 + size_t(x)], want) << "pixel " << x << "," << y;
  }
}

TEST(Window, IsShownAndFocused) {
  TestApp app;
  EXPECT_THAT(capture("xwininfo -id " + std::to_string(app.window())), HasSubstr("IsViewable"));
  const std::string active = capture("xprop -root _NET_ACTIVE_WINDOW");
  const auto hash = active.find('#');
  ASSERT_NE(hash, std::string::npos) << active;
  EXPECT_EQ(std::strtoul(active.c_str() + hash + 1, nullptr, 16), app.window());
}

TEST(Window, PageComesFromTheApplicationOriginWithTheApiAndNoRawTransport) {
  TestApp app;
  // The harness waited for this report already; the test application prints it once.
  const auto lines = app.process().lines();
  std::optional<Json> loaded;
  for (const auto& line : lines) {
    if (line.rfind("report loaded ", 0) == 0) loaded = Json::parse(line.substr(14));
  }
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["href"], "trellis://localhost/index.html");
  EXPECT_EQ((*loaded)["origin"], "trellis://localhost");
  EXPECT_EQ((*loaded)["label"], "main");
  EXPECT_EQ((*loaded)["internals"], "object");
  EXPECT_EQ((*loaded)["opener"], "object");
  EXPECT_EQ((*loaded)["rawSend"], "undefined") << "the page reaches the bridge only via invoke";
}

// Cairo uploads a frame through an X shared-memory image as large as the window, and may keep
// it attached after the last frame for as long as nothing else is drawn.
bool holds_upload_segment(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    if (line.find(" /SYSV") != std::string::npos) return true;
  }
  return false;
}

TEST(Window, GivesBackTheUploadSegmentOnceThePageIsStill) {
  TestApp app;
  expect_geometry(wait_started(app.window()), kStart);
  const pid_t pid = app.process().pid();
  // The first frames may still be on their way: give them time to attach the image, unless it
  // has come and gone already. Then the window must go without it for a while, not just between
  // two frames.
  const auto drawn_by = Clock::now() + 3s;
  while (!holds_upload_segment(pid) && Clock::now() < drawn_by) std::this_thread::sleep_for(50ms);
  const auto deadline = Clock::now() + 10s;
  auto absent_since = Clock::now();
  bool still = false;
  while (!still && Clock::now() < deadline) {
    if (holds_upload_segment(pid)) absent_since = Clock::now();
    still = Clock::now() - absent_since >= 1500ms;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(still) << "a still window keeps its 4 MiB upload image attached";
}

// --- Window requests and the events they cause ----------------------------------------------

TEST(WindowRequests, MaximizeAndUnmaximizeFromThePageWithResizeEvents) {
  TestApp app;
  wait_started(app.window());
  EXPECT_EQ(app.call_from_page("plugin:window|maximize", Json::object()), admitted(nullptr));
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", true));
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_HORZ", true));
  expect_geometry(wait_for(app.window(), {0, 0, 1920, 1080}), {0, 0, 1920, 1080});
  EXPECT_EQ(app.report("resized"), (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(app.call_from_page("plugin:window|is_maximized", Json::object()), admitted(true));

  EXPECT_EQ(app.call_from_page("plugin:window|unmaximize", Json::object()), admitted(nullptr));
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", false));
  expect_geometry(wait_started(app.window()), kStart);
  EXPECT_EQ(app.report("resized"), (Json{{"width", 1280}, {"height", 820}}));
  EXPECT_EQ(app.call_from_page("plugin:window|is_maximized", Json::object()), admitted(false));
}

TEST(WindowRequests, MinimizeHidesTheWindow) {
  TestApp app;
  wait_started(app.window());
  EXPECT_EQ(app.call_from_page("plugin:window|minimize", Json::object()), admitted(nullptr));
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_HIDDEN", true));
}

TEST(WindowRequests, NativeRequestsActOnTheWindowBeforeTheyReturn) {
  TestApp app;
  wait_started(app.window());
  app.process().send("op maximize");
  EXPECT_EQ(app.process().wait_line("op maximize"), "op maximize ok");
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_HORZ", true));
  app.process().send("op unmaximize");
  EXPECT_EQ(app.process().wait_line("op unmaximize"), "op unmaximize ok");
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_HORZ", false));
  // Without a press under way a drag request is dropped: nothing moves.
  app.process().send("op start_dragging");
  EXPECT_EQ(app.process().wait_line("op start_dragging"), "op start_dragging ok");
  pointer_move(900, 600);
  pointer_move(1000, 700);
  expect_geometry(wait_started(app.window()), kStart);
}

// A window that starts hidden is shown by a maximise, minimise or restore request, as on Windows,
// where these are the system's own show commands: maximised or restored it is also the active
// window; minimised it is mapped minimised.
TEST(WindowRequests, RequestsShowAHiddenWindow) {
  struct Case {
    const char* operation;
    const char* state;  // in _NET_WM_STATE once shown
    bool active;
  };
  for (const Case& c : {Case{"maximize", "_NET_WM_STATE_MAXIMIZED_VERT", true},
                        Case{"unmaximize", nullptr, true},
                        Case{"minimize", "_NET_WM_STATE_HIDDEN", false}}) {
    SCOPED_TRACE(c.operation);
    char folder[] = "/tmp/trellis-xtest-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string data = folder;
    Process app({X_TEST_APP}, {"TRELLIS_X_TEST_HIDDEN=1", "XDG_DATA_HOME=" + data + "/data",
                               "XDG_CACHE_HOME=" + data + "/cache",
                               "XDG_CONFIG_HOME=" + data + "/config"});
    ASSERT_TRUE(app.wait_line("report loaded ", 30s)) << "the hidden window's page did not load";
    const std::string pid = std::to_string(app.pid());
    EXPECT_EQ(capture("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null"), "")
        << "the window shows before any request";
    app.send(std::string("op ") + c.operation);
    EXPECT_EQ(app.wait_line(std::string("op ") + c.operation),
              std::string("op ") + c.operation + " ok");
    unsigned long window = 0;
    for (const auto deadline = Clock::now() + 10s; window == 0 && Clock::now() < deadline;) {
      window = std::strtoul(capture("xdotool search --all --pid " + pid + " --name '^Trellis X test$' "
                                    "2>/dev/null")
                                .c_str(),
                            nullptr, 10);
      if (window == 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, 0ul) << "the request did not show the window";
    if (c.state != nullptr) {
      EXPECT_TRUE(wait_state(window, c.state, true));
    } else {
      EXPECT_TRUE(wait_state(window, "_NET_WM_STATE_HIDDEN", false));
    }
    EXPECT_THAT(property(window, "WM_STATE"), HasSubstr(c.active ? "Normal" : "Iconic"));
    // Which window openbox names active once the only one is minimised is its own affair.
    bool active = !c.active;
    for (const auto deadline = Clock::now() + 5s; !active && Clock::now() < deadline;) {
      const std::string root = capture("xprop -root _NET_ACTIVE_WINDOW");
      const auto hash = root.find('#');
      active = hash != std::string::npos &&
               std::strtoul(root.c_str() + hash + 1, nullptr, 16) == window;
      if (!active) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(active) << "not the active window";
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
  }
}

TEST(WindowRequests, CloseEndsTheApplicationWithCodeZero) {
  TestApp app;
  app.process().send("eval window.__TRELLIS__.window.getCurrentWindow().close()");
  EXPECT_EQ(app.process().wait_exit(10s), 0);
  EXPECT_TRUE(app.process().wait_line("exit", 1s).has_value()) << "the exit event was delivered";
}

TEST(WindowRequests, TheWindowManagersCloseRequestEndsTheApplicationWithCodeZero) {
  TestApp app;
  wait_started(app.window());
  // openbox closes the active window on Alt+F4 by asking it to (WM_DELETE_WINDOW).
  capture("xdotool key alt+F4");
  EXPECT_EQ(app.process().wait_exit(10s), 0);
}

TEST(WindowRequests, APanicInACommandEndsTheLoopAndLeavesRun) {
  TestApp app;
  app.process().send("eval window.__TRELLIS__.core.invoke('test_panic')");
  EXPECT_EQ(app.process().wait_line("panicked", 10s), "panicked a command panicked");
  EXPECT_EQ(app.process().wait_exit(10s), 101);
}

// --- The application's own origin -----------------------------------------------------------

TEST(Serving, FilesReachThePageWithTheAssetServersStatusAndHeaders) {
  TestApp app;
  app.process().send(
      "eval fetch('test-page.js?x=1').then((r) => r.text().then((body) => report('fetched', {"
      "status: r.status, type: r.headers.get('content-type'),"
      "allow: r.headers.get('access-control-allow-origin'), starts: body.slice(0, 2)})))");
  EXPECT_EQ(app.report("fetched"), (Json{{"status", 200},
                                         {"type", "text/javascript"},
                                         {"allow", "trellis://localhost"},
                                         {"starts", "//"}}));
}

// --- Links that leave the page -------------------------------------------------------------

std::vector<std::string> wait_opened(TestApp& app, size_t count) {
  const auto deadline = Clock::now() + 10s;
  while (app.opened_urls().size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  return app.opened_urls();
}

void click_element(TestApp& app, const std::string& id, const std::string& modifier = "") {
  app.process().send("eval report('centre:" + id + "', centreOf('" + id + "'))");
  const auto centre = app.report("centre:" + id);
  ASSERT_TRUE(centre);
  pointer_move(kStart.x + (*centre)["x"].get<int>(), kStart.y + (*centre)["y"].get<int>());
  if (!modifier.empty()) capture("xdotool keydown " + modifier);
  pointer_press();
  pointer_release();
  if (!modifier.empty()) capture("xdotool keyup " + modifier);
}

TEST(Links, NewBrowsingContextsAndModifiedClicksOpenWithTheSystemsHandler) {
  TestApp app;
  wait_started(app.window());
  click_element(app, "blankLink");
  EXPECT_EQ(wait_opened(app, 1), (std::vector<std::string>{"https://example.invalid/blank"}));
  click_element(app, "plainLink", "ctrl");
  click_element(app, "plainLink", "shift");
  EXPECT_EQ(wait_opened(app, 3), (std::vector<std::string>{"https://example.invalid/blank",
                                                           "https://example.invalid/plain",
                                                           "https://example.invalid/plain"}));
  // None of them navigated the page.
  app.process().send("eval report('location', location.href)");
  EXPECT_EQ(app.report("location"), "trellis://localhost/index.html");
}

TEST(Links, AnOrdinaryClickNavigatesInsideThePage) {
  TestApp app;
  wait_started(app.window());
  click_element(app, "sameLink");
  EXPECT_EQ(app.report("hashchange"), "trellis://localhost/index.html#same");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app.opened_urls().empty());
}

// --- Requests for another window -----------------------------------------------------------

// The test application's opener admits https URLs only; the stand-in handler records http ones
// too, so a refused URL that reached the system would show.
TEST(NewWindows, ScriptsFormsAndMiddleClicksHandAdmittedURLsToTheSystemAndOpenNoWindow) {
  TestApp app;
  wait_started(app.window());
  // Without a person's click a page opens nothing, by script or by form. (A script the driver
  // runs counts as a gesture; a timer of more than a second later no longer does.)
  app.process().send(
      "eval setTimeout(() => { report('unasked',"
      " window.open('https://example.invalid/unasked?via=script'));"
      " const form = document.getElementById('getForm');"
      " form.action = 'https://example.invalid/unasked'; form.submit();"
      " form.action = 'https://example.invalid/form'; report('submitted', true); }, 1500)");
  EXPECT_EQ(app.report("unasked"), nullptr);
  EXPECT_EQ(app.report("submitted"), true);
  click_element(app, "openRefused");
  EXPECT_EQ(app.report("window.open"), (Json{{"id", "openRefused"}, {"returned", nullptr}}));
  click_element(app, "openAdmitted");
  EXPECT_EQ(app.report("window.open"), (Json{{"id", "openAdmitted"}, {"returned", nullptr}}));
  EXPECT_EQ(wait_opened(app, 1),
            (std::vector<std::string>{"https://example.invalid/opened?via=script"}));
  // A form that posts has a body no system handler takes: nothing opens for it.
  click_element(app, "postFormSubmit");
  click_element(app, "getFormSubmit");
  EXPECT_EQ(wait_opened(app, 2),
            (std::vector<std::string>{"https://example.invalid/opened?via=script",
                                      "https://example.invalid/form?q=1"}));
  app.process().send("eval report('centre:middleLink', centreOf('middleLink'))");
  const auto link = app.report("centre:middleLink");
  ASSERT_TRUE(link);
  pointer_move(kStart.x + (*link)["x"].get<int>(), kStart.y + (*link)["y"].get<int>());
  pointer_press(2);
  pointer_release(2);
  app.process().send("eval report('centre:refusedLink', centreOf('refusedLink'))");
  const auto refused_link = app.report("centre:refusedLink");
  ASSERT_TRUE(refused_link);
  pointer_move(kStart.x + (*refused_link)["x"].get<int>(),
               kStart.y + (*refused_link)["y"].get<int>());
  pointer_press(2);
  pointer_release(2);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(wait_opened(app, 3),
            (std::vector<std::string>{"https://example.invalid/opened?via=script",
                                      "https://example.invalid/form?q=1",
                                      "https://example.invalid/middle"}));
  // Nothing navigated the page, and it is still the one window.
  app.process().send("eval report('location', location.href)");
  EXPECT_EQ(app.report("location"), "trellis://localhost/index.html");
  EXPECT_EQ(app.visible_windows(), 1);
}

// The context menu of a link: "Open Link in New Window" (its mnemonic is W) hands an admitted URL
// to the system and closes the menu; for a URL the opener refuses the entry is not in the menu, so
// the key finds nothing and the menu stays open.
TEST(NewWindows, TheContextMenuOffersANewWindowOnlyForURLsTheSystemWillOpen) {
  TestApp app;
  wait_started(app.window());
  const int without_menu = app.visible_windows();
  auto open_menu_on = [&](const std::string& id) {
    app.process().send("eval report('centre:" + id + "', centreOf('" + id + "'))");
    const auto centre = app.report("centre:" + id);
    ASSERT_TRUE(centre);
    pointer_move(kStart.x + (*centre)["x"].get<int>(), kStart.y + (*centre)["y"].get<int>());
    pointer_press(3);
    pointer_release(3);
    const auto deadline = Clock::now() + 5s;
    while (app.visible_windows() == without_menu && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(app.visible_windows(), without_menu) << "the context menu is shown";
  };
  open_menu_on("refusedLink");
  capture("xdotool key w");
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(app.visible_windows(), without_menu) << "no entry took the key";
  capture("xdotool key Escape");
  const auto closed_by = Clock::now() + 5s;
  while (app.visible_windows() > without_menu && Clock::now() < closed_by) {
    std::this_thread::sleep_for(50ms);
  }
  open_menu_on("middleLink");
  capture("xdotool key w");
  EXPECT_EQ(wait_opened(app, 1), (std::vector<std::string>{"https://example.invalid/middle"}));
  EXPECT_EQ(app.visible_windows(), without_menu);
  app.process().send("eval report('location', location.href)");
  EXPECT_EQ(app.report("location"), "trellis://localhost/index.html");
}

// --- Caption drags from the page's drag region ----------------------------------------------

// The test page's drag region is its top 40 pixels; a child element covers x 300..500 in it.
constexpr int kRegionY = 20;

TEST(Dragging, PressAndMoveOnTheDragRegionMovesTheWindow) {
  TestApp app;
  wait_started(app.window());
  pointer_drag(kStart.x + 100, kStart.y + kRegionY, kStart.x + 250, kStart.y + kRegionY + 90);
  expect_geometry(wait_for(app.window(), {kStart.x + 150, kStart.y + 90, 1280, 820}),
                  {kStart.x + 150, kStart.y + 90, 1280, 820});
  EXPECT_FALSE(app.report("mousedown", 500ms)) << "the drag region keeps its press from the page";
}

TEST(Dragging, QuickClickStartsNoDragThatWouldFollowThePointer) {
  TestApp app;
  wait_started(app.window());
  pointer_move(kStart.x + 100, kStart.y + kRegionY);
  capture("xdotool click 1");  // held for well under a millisecond
  std::this_thread::sleep_for(300ms);
  pointer_move(kStart.x + 400, kStart.y + 400);
  pointer_move(kStart.x + 600, kStart.y + 500);
  expect_geometry(geometry(app.window()), kStart);
  // The next click is the page's, not swallowed by a move that never ended.
  pointer_move(kStart.x + 600, kStart.y + 500);
  capture("xdotool click 1");
  const auto press = app.report("mousedown");
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["x"], 600);
  EXPECT_EQ((*press)["y"], 500);
}

TEST(Dragging, DoublePressOnTheDragRegionTogglesMaximize) {
  TestApp app;
  wait_started(app.window());
  pointer_move(kStart.x + 100, kStart.y + kRegionY);
  capture("xdotool click --repeat 2 --delay 80 1");
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", true));
  // A person pauses before the next double press; sooner, it would count as presses 3 and 4.
  std::this_thread::sleep_for(800ms);
  pointer_move(100, kRegionY);
  capture("xdotool click --repeat 2 --delay 80 1");
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", false));
  expect_geometry(wait_started(app.window()), kStart);
}

// The test page's second drag region, below the first, also asks for a drag itself on every
// press, as a title bar's own script may: the second press of a double press there asks for a
// drag and then for the toggle, while the button is still held.
constexpr int kChromeY = 60;
// Two presses held about as long as a person holds them, from one xdotool run.
const std::string kHeldDoublePress =
    "xdotool mousedown 1 sleep 0.12 mouseup 1 sleep 0.08 mousedown 1 sleep 0.12 mouseup 1";

TEST(Dragging, HeldDoublePressesWhereEveryPressAsksForADragMaximizeAndRestoreWhole) {
  TestApp app;
  wait_started(app.window());
  const Geometry full{0, 0, 1920, 1080};
  pointer_move(kStart.x + 640, kStart.y + kChromeY);
  capture(kHeldDoublePress);
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", true));
  expect_geometry(wait_for(app.window(), full), full);
  std::this_thread::sleep_for(800ms);
  pointer_move(640, kChromeY);
  capture(kHeldDoublePress);
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", false));
  // The place and size it had, not the maximised size a move begun before the restore would
  // put back when it ends; and no move outlived the presses to carry the window off.
  expect_geometry(wait_started(app.window()), kStart);
  pointer_move(kStart.x + 900, kStart.y + 600);
  std::this_thread::sleep_for(300ms);
  expect_geometry(geometry(app.window()), kStart);
}

TEST(Dragging, APointerThatMovedBeforeThePageAskedStillMovesTheWindow) {
  TestApp app;
  wait_started(app.window());
  pointer_move(kStart.x + 100, kStart.y + kRegionY);
  // The jump comes before the page's request can; only the last small step follows it.
  capture(
      "xdotool mousedown 1 mousemove_relative 120 70 sleep 0.3 mousemove_relative 1 1 sleep 0.3 "
      "mouseup 1");
  const Geometry moved{kStart.x + 121, kStart.y + 71, 1280, 820};
  expect_geometry(wait_for(app.window(), moved), moved);
}

TEST(Dragging, PressOnAChildOfTheDragRegionIsThePagesOwn) {
  TestApp app;
  wait_started(app.window());
  pointer_drag(kStart.x + 400, kStart.y + kRegionY, kStart.x + 550, kStart.y + kRegionY + 90);
  const auto press = app.report("mousedown");
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["target"], "barChild");
  expect_geometry(geometry(app.window()), kStart);
}

// --- Resizing a frameless window by its edges -----------------------------------------------

struct EdgeCase {
  const char* name;
  int from_x, from_y;  // where the press lands, relative to the window
  int dx, dy;          // how far the pointer moves while held
  Geometry want;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class Resizing : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Resizing, DragFromTheBandResizesTheWindow) {
  const EdgeCase& c = GetParam();
  TestApp app;
  wait_started(app.window());
  const int x = kStart.x + c.from_x;
  const int y = kStart.y + c.from_y;
  pointer_drag(x, y, x + c.dx, y + c.dy);
  expect_geometry(wait_for(app.window(), c.want), c.want);
  if (c.want.width != kStart.width || c.want.height != kStart.height) {
    EXPECT_TRUE(
        app.report_reaches("resized", Json{{"width", c.want.width}, {"height", c.want.height}}))
        << "the page hears the final size";
  }
  EXPECT_FALSE(app.report("mousedown", 300ms)) << "a press in the band never reaches the page";
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Resizing,
    ::testing::Values(EdgeCase{"right", 1276, 410, 100, 0, {320, 130, 1380, 820}},
                      EdgeCase{"bottom", 640, 816, 0, 80, {320, 130, 1280, 900}},
                      EdgeCase{"bottom_right", 1277, 817, 60, 50, {320, 130, 1340, 870}},
                      EdgeCase{"left", 3, 410, -100, 0, {220, 130, 1380, 820}},
                      // The top band lies over the page's drag region: the edge wins.
                      EdgeCase{"top", 640, 2, 0, -60, {320, 70, 1280, 880}},
                      EdgeCase{"top_left", 1, 1, -40, -30, {280, 100, 1320, 850}},
                      EdgeCase{"clamped_to_the_minimum", 1276, 410, -500, 0, {320, 130, 960, 820}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The name of the cursor the X server shows now.
std::string cursor_name() {
  std::string line = capture(CURSOR_PROBE);
  const auto space = line.rfind(' ');
  if (space == std::string::npos) return {};
  line = line.substr(space + 1);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(ResizeBand, ThePointerShowsTheResizeCursorOfTheEdgeItIsOn) {
  TestApp app;
  wait_started(app.window());
  struct Spot {
    int x, y;
    const char* cursor;
  };
  // Inside the page first, and again between the edges: the page's own cursor comes back.
  for (const Spot& spot :
       {Spot{640, 500, "left_ptr"}, Spot{1276, 410, "e-resize"}, Spot{640, 500, "left_ptr"},
        Spot{3, 410, "w-resize"}, Spot{640, 2, "n-resize"}, Spot{640, 817, "s-resize"},
        Spot{1, 1, "nw-resize"}, Spot{1278, 2, "ne-resize"}, Spot{2, 818, "sw-resize"},
        Spot{1277, 817, "se-resize"}, Spot{1268, 410, "left_ptr"}}) {
    pointer_move(kStart.x + spot.x, kStart.y + spot.y);
    // The cursor follows the motion event once the loop has handled it; a loaded machine may
    // take a moment.
    std::string shown = cursor_name();
    for (const auto deadline = Clock::now() + 3s; shown != spot.cursor && Clock::now() < deadline;
         shown = cursor_name()) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(shown, spot.cursor) << "at " << spot.x << "," << spot.y;
  }
}

TEST(ResizeBand, PressJustInsideTheBandGoesToThePage) {
  TestApp app;
  wait_started(app.window());
  pointer_drag(kStart.x + 1268, kStart.y + 410, kStart.x + 1368, kStart.y + 410);
  const auto press = app.report("mousedown");
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["x"], 1268);
  expect_geometry(geometry(app.window()), kStart);
}

// Waits until the X server shows a cursor other than `not_this`; the one last seen.
std::string cursor_other_than(const std::string& not_this) {
  std::string shown = cursor_name();
  for (const auto deadline = Clock::now() + 3s; shown == not_this && Clock::now() < deadline;
       shown = cursor_name()) {
    std::this_thread::sleep_for(50ms);
  }
  return shown;
}

// The page frames a long page that fills the window below its drag regions, as the application
// frames the service: the framed page's scroll bar runs down the window's right edge, its outer
// pixels inside the right resize band (1272..1279). Dragging its thumb there scrolls the page and
// leaves the window's size alone; the band still resizes the window where no scroll bar is.
TEST(ResizeBand, ThePagesScrollBarInTheBandIsThePages) {
  HttpServer server{TEST_PAGES "/remote"};
  TestApp app(server.port(), "@scroll.html");
  wait_started(app.window());
  const auto ready = app.report("remote:/scroll.html:ready");
  ASSERT_TRUE(ready) << "the long page did not load";
  // On the thumb, which sits at the top of the bar (the frame begins 80 px down), in the band.
  const int x = kStart.x + 1277;
  const int y = kStart.y + 80 + 30;
  pointer_move(x, y);
  // A person sees the page's cursor there, not the band's, before pressing.
  EXPECT_EQ(cursor_other_than("e-resize"), "left_ptr") << "the band's cursor over the scroll bar";
  pointer_drag(x, y, x, y + 200);
  const auto scrolled = app.report("remote:/scroll.html:scrolled");
  ASSERT_TRUE(scrolled) << "the page did not scroll";
  EXPECT_GT((*scrolled)["outcome"]["value"].get<int>(), 0);
  expect_geometry(geometry(app.window()), kStart);
  EXPECT_FALSE(app.report("mousedown", 300ms)) << "the press was the framed page's";

  // Beside the frame, on the drag region, the same band resizes.
  pointer_move(kStart.x + 1277, kStart.y + kChromeY);
  EXPECT_EQ(cursor_other_than("left_ptr"), "e-resize");
  pointer_drag(kStart.x + 1277, kStart.y + kChromeY, kStart.x + 1377, kStart.y + kChromeY);
  const Geometry wider{kStart.x, kStart.y, 1380, 820};
  expect_geometry(wait_for(app.window(), wider), wider);
}

// --- The web content process ending ---------------------------------------------------------

bool end_web_process(TestApp& app) {
  const auto processes = app.web_processes();
  if (processes.size() != 1) return false;
  return kill(processes.front(), SIGKILL) == 0;
}

TEST(ContentProcess, AWindowWhosePageCrashedLoadsItAgainAndItsTitleBarWorks) {
  TestApp app;
  wait_started(app.window());
  ASSERT_TRUE(end_web_process(app));
  const auto said = app.process().wait_line("trellis: the web content process", 10s);
  ASSERT_TRUE(said);
  EXPECT_EQ(*said,
            "trellis: the web content process of window `main` crashed; loading its page again "
            "(1 of at most 3 times within 60 s)");
  ASSERT_TRUE(app.report("loaded", 30s)) << "the page came back";
  // The bar's double press maximises the window, and the bridge answers. On a loaded machine the
  // first double press can come while the new page is still settling: a person presses again.
  pointer_move(kStart.x + 100, kStart.y + kRegionY);
  bool maximised = false;
  for (int attempt = 0; attempt < 3 && !maximised; ++attempt) {
    capture("xdotool click --repeat 2 --delay 80 1");
    maximised = wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", true);
  }
  EXPECT_TRUE(maximised);
  EXPECT_EQ(app.call_from_page("plugin:window|is_maximized", Json::object()), admitted(true));
}

TEST(ContentProcess, APageThatKeepsCrashingIsLoadedThreeTimesAndThenLeftWithAMessage) {
  TestApp app;
  wait_started(app.window());
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(end_web_process(app));
    EXPECT_TRUE(app.process().wait_line("trellis: the web content process", 10s));
    ASSERT_TRUE(app.report("loaded", 30s));
  }
  ASSERT_TRUE(end_web_process(app));
  const auto said = app.process().wait_line("trellis: the web content process", 10s);
  ASSERT_TRUE(said);
  EXPECT_EQ(*said,
            "trellis: the web content process of window `main` crashed, its 4th end within 60 s; "
            "the page is not loaded again: close the window and start the program again");
  EXPECT_FALSE(app.report("loaded", 3s));
  EXPECT_TRUE(app.web_processes().empty());
  // The window manager's close still ends the program.
  capture("xdotool key alt+F4");
  EXPECT_EQ(app.process().wait_exit(10s), 0);
}

// --- Which pages the command bridge admits ---------------------------------------------------

class Origins : public ::testing::Test {
 protected:
  HttpServer server{TEST_PAGES "/remote"};
  std::string remote_origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

TEST_F(Origins, LocalPageIsAdmittedAndOtherOriginsAreRefusedWithTheRefusalText) {
  TestApp app(server.port());
  EXPECT_EQ(app.call_from_page("test_probe", Json::object()),
            admitted(Json{{"probe", "answered"}}));

  const auto api = app.report("remote:/remote.html:api");
  ASSERT_TRUE(api) << "the remote page ran";
  EXPECT_EQ((*api)["from"], remote_origin());
  EXPECT_EQ((*api)["outcome"]["value"]["trellis"], "object");
  EXPECT_EQ((*api)["outcome"]["value"]["rawSend"], "undefined");

  const auto probe = app.report("remote:/remote.html:probe");
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["outcome"], refused(acl_refusal("test_probe")));
  const auto minimize = app.report("remote:/remote.html:minimize");
  ASSERT_TRUE(minimize);
  EXPECT_EQ((*minimize)["outcome"], refused(acl_refusal("plugin:window|minimize")));
  EXPECT_THAT(net_wm_state(app.window()), Not(Contains("_NET_WM_STATE_HIDDEN")));

  // The grant names a path of the origin: the engine's frame URL carries it.
  const auto granted = app.report("remote:/granted/remote.html:probe");
  ASSERT_TRUE(granted);
  EXPECT_EQ((*granted)["outcome"], admitted(Json{{"probe", "answered"}}));
}

TEST_F(Origins, ARemoteFramesLargeCallIsRefusedWithTheLimitsError) {
  TestApp app(server.port());
  const std::string too_large =
      "invalid arguments: the call carries more than 1048576 bytes, the most one call may carry";
  const auto large = app.report("remote:/remote.html:large");
  ASSERT_TRUE(large);
  EXPECT_EQ((*large)["outcome"]["value"]["outcome"], refused(too_large));
  // Refused at once, not after ten megabytes crossed to the application and back.
  EXPECT_LT((*large)["outcome"]["value"]["ms"].get<double>(), 1000.0);
  // 600,000 two-byte characters: below the limit in the page's count, above it in bytes.
  const auto wide = app.report("remote:/remote.html:wide");
  ASSERT_TRUE(wide);
  EXPECT_EQ((*wide)["outcome"], refused(too_large));
}

TEST(Limits, TheLocalPagesCallsAreAdmittedUpToTheLimitAndRefusedAboveIt) {
  TestApp app;
  const std::string too_large =
      "invalid arguments: the call carries more than 1048576 bytes, the most one call may carry";
  // test_probe (10 bytes) with {"s":"<text>"} (8 bytes around the text): 18 bytes besides it.
  constexpr int kLimit = 1048576;
  struct Case {
    const char* name;
    const char* unit;
    int count;
    bool ok;
  };
  const Case cases[] = {
      {"one-byte text at the limit", "x", kLimit - 18, true},
      {"one-byte text one byte above", "x", kLimit - 17, false},
      {"two-byte text at the limit", "\u00e9", (kLimit - 18) / 2, true},
      {"two-byte text two bytes above, which only the bytes show", "\u00e9", (kLimit - 18) / 2 + 1,
       false},
  };
  int tag = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "sized" + std::to_string(++tag);
    app.process().send("eval testSizedCall(" + Json(name).dump() + ", \"" + c.unit + "\", " +
                       std::to_string(c.count) + ")");
    const auto outcome = app.report("call:" + name);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.ok ? admitted(Json{{"probe", "answered"}}) : refused(too_large));
  }
  // The bridge goes on as before.
  EXPECT_EQ(app.call_from_page("test_probe", Json::object()),
            admitted(Json{{"probe", "answered"}}));
}

TEST_F(Origins, ClaimsOfAnotherOriginInPayloadOrHeadersChangeNothing) {
  TestApp app(server.port());
  const auto forged = app.report("remote:/remote.html:forged");
  ASSERT_TRUE(forged);
  EXPECT_EQ((*forged)["outcome"], refused(acl_refusal("test_probe")));
  const auto granted = app.report("remote:/granted/remote.html:forged");
  ASSERT_TRUE(granted);
  EXPECT_EQ((*granted)["outcome"], admitted(Json{{"probe", "answered"}}));

  // The local page claiming to be the remote one stays the local page.
  const Json claim{{"origin", remote_origin()}, {"url", remote_origin() + "/remote.html"}};
  const Json headers{{"headers", {{"Origin", remote_origin()}}}};
  EXPECT_EQ(app.call_from_page("test_probe", claim, headers),
            admitted(Json{{"probe", "answered"}}));
}

TEST_F(Origins, RemotePageCannotReplaceTheBridgeOrReachTheParents) {
  TestApp app(server.port());
  const auto replaced = app.report("remote:/remote.html:replaced");
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["outcome"]["value"]["replaced"], "refused");
  EXPECT_EQ((*replaced)["outcome"]["value"]["again"], refused(acl_refusal("test_probe")));
  const auto parent = app.report("remote:/remote.html:parent");
  ASSERT_TRUE(parent);
  EXPECT_EQ((*parent)["outcome"]["value"], "blocked");
}

// A page of another origin keeps the bridge's functions of a child frame it made (empty, from
// srcdoc, or written by a javascript: URL), sends the child to the application's own origin and
// calls them again, also while the child is on its way there and after the child was taken out:
// none is admitted, while the page's own calls, the navigated frame's and a current child's are
// judged as their documents, as before.
TEST_F(Origins, FunctionsKeptFromADocumentThatLeftItsFrameAreRefused) {
  TestApp app(server.port(), "stale.html,granted/stale.html");
  const Json probe_answer{{"probe", "answered"}};
  auto stale = [](const std::string& key) {
    return refused("Command " + key +
                   " refused: the document that sent it is no longer the current document of "
                   "its frame");
  };
  for (const std::string where : {"/stale.html", "/granted/stale.html"}) {
    SCOPED_TRACE(where);
    const bool granted = where.starts_with("/granted/");
    auto outcome = [&](const std::string& step) -> Json {
      const auto seen = app.report("remote:" + where + ":" + step);
      return seen ? (*seen)["outcome"] : Json("no report of " + step);
    };
    EXPECT_EQ(outcome("own"),
              granted ? admitted(probe_answer) : refused(acl_refusal("test_probe")));
    for (const std::string kind : {"blank", "srcdoc", "javascript"}) {
      SCOPED_TRACE(kind);
      const Json carries = outcome(kind + ":carries");
      EXPECT_EQ(carries["value"]["internals"], "function");
      EXPECT_EQ(carries["value"]["core"], "function");
      EXPECT_EQ(carries["value"]["raw"], "undefined") << "the raw send function stays hidden";
      // Before it navigates, the child is a document of its own URL, which no grant names.
      EXPECT_EQ(outcome(kind + ":before"), refused(acl_refusal("test_probe")));
      EXPECT_EQ(outcome(kind + ":internals"), stale("plugin:window|minimize"));
      EXPECT_EQ(outcome(kind + ":probe"), stale("test_probe"));
      EXPECT_EQ(outcome(kind + ":core"), stale("plugin:window|minimize"));
    }
    // While the child leaves for the application's origin its old document is still current, but
    // the engine's frame URL already names where it goes: the call is judged as the old document.
    EXPECT_EQ(outcome("unload"), refused(acl_refusal("plugin:window|minimize")));
    // A child taken out of the page has no current document at all.
    EXPECT_EQ(outcome("removed"), stale("plugin:window|minimize"));
    // A function of a child that is still current speaks for that child, whoever calls it.
    EXPECT_EQ(outcome("current-child"),
              granted ? refused(acl_refusal("test_probe")) : admitted(probe_answer));
    EXPECT_EQ(outcome("done"), admitted(nullptr));
  }
  // The application's own page loads only as the window's top document: each navigated child
  // stopped before the page's script ran, so none reported that it loaded.
  EXPECT_FALSE(app.report("loaded", 2s));
  EXPECT_THAT(net_wm_state(app.window()), Not(Contains("_NET_WM_STATE_HIDDEN")));
  EXPECT_EQ(app.call_from_page("test_probe", Json::object()), admitted(probe_answer));
}

// A page of another origin frames the application's own page, to lay its window buttons under its
// own: the copy does not load, so nothing of it runs, and the window and its own page are as they
// were. A copy in a frame of the application's own page does not load either.
TEST_F(Origins, TheApplicationsPageDoesNotLoadInAnotherPagesFrame) {
  TestApp app(server.port(), "framing.html,/index.html?embedded=1");
  const auto copy = app.report("remote:/framing.html:copy");
  ASSERT_TRUE(copy) << "the framing page ran";
  EXPECT_EQ((*copy)["outcome"]["value"], "about:blank") << "an empty document took its place";
  EXPECT_FALSE(app.report("remote:/framing.html:embedded:minimize", 3s)) << "the copy's script ran";
  EXPECT_FALSE(app.report("remote:embedded:minimize", 1s)) << "the local copy's script ran";
  app.process().send(
      "eval report('ownCopy', document.getElementById('frame1').contentDocument.URL)");
  EXPECT_EQ(app.report("ownCopy"), "about:blank");
  EXPECT_THAT(net_wm_state(app.window()), Not(Contains("_NET_WM_STATE_HIDDEN")));
  EXPECT_EQ(app.call_from_page("test_probe", Json::object()),
            admitted(Json{{"probe", "answered"}}));
  EXPECT_EQ(app.call_from_page("plugin:window|minimize", Json::object()), admitted(nullptr));
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_HIDDEN", true));
}

// A child frame's document at the application's own URL, one the local page wrote into an empty
// frame with document.open, is not the local page: only the window's top document is.
TEST(TopDocument, AChildDocumentAtTheApplicationsURLIsRefusedTheWindowsControls) {
  TestApp app;
  wait_started(app.window());
  app.process().send(
      "eval (async () => { const frame = document.createElement('iframe');"
      " document.body.appendChild(frame); const written = frame.contentDocument;"
      " written.open(); written.write('<p>written by the local page</p>'); written.close();"
      " const invoke = frame.contentWindow.__TRELLIS__.core.invoke;"
      " report('written', { url: written.URL,"
      " minimize: await settle(invoke('plugin:window|minimize')),"
      " probe: await settle(invoke('test_probe')) }); })()");
  const auto written = app.report("written");
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["url"], "trellis://localhost/index.html");
  EXPECT_EQ((*written)["minimize"], refused(acl_refusal("plugin:window|minimize")));
  // The empty frame's first document may give way to the engine's own about:blank load once the
  // script has written it; the function kept from it is then a left document's, refused too.
  EXPECT_THAT((*written)["probe"],
              AnyOf(refused(acl_refusal("test_probe")),
                    refused("Command test_probe refused: the document that sent it is no longer "
                            "the current document of its frame")));
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(net_wm_state(app.window()), Not(Contains("_NET_WM_STATE_HIDDEN")));
  EXPECT_EQ(app.call_from_page("test_probe", Json::object()),
            admitted(Json{{"probe", "answered"}}));
}

// The clipboard holds another program's text. A frame whose allow attribute grants clipboard-read
// reads it on a click; a frame without the attribute, a granted frame whose document has left for
// another origin than the frame's src names, and the top document are refused, and so is every
// other kind of request, from the granted frame too.
TEST_F(Origins, OnlyTheFrameThatTheAllowAttributeGrantsReadsTheClipboard) {
  Process owner({CLIPBOARD_OWNER, "held by another program"});
  ASSERT_TRUE(owner.wait_line("owned", 10s));
  TestApp app(server.port(),
              "clipboard-read; clipboard-write>granted/clipboard.html?allowed,"
              "granted/clipboard.html?plain,"
              "clipboard-read>granted/clipboard.html?moving");
  const std::string allowed = "remote:/granted/clipboard.html?allowed:";
  const std::string plain = "remote:/granted/clipboard.html?plain:";
  const std::string moved = "remote:/granted/clipboard.html?moved:";
  ASSERT_TRUE(app.report(allowed + "ready"));
  ASSERT_TRUE(app.report(plain + "ready"));
  ASSERT_TRUE(app.report(moved + "ready"));
  click_element(app, "frame2");
  EXPECT_EQ(app.report(moved + "read"),
            (Json{{"from", "http://localhost:" + std::to_string(server.port())},
                  {"outcome", {{"ok", false}, {"value", "NotAllowedError"}}}}));
  auto outcome = [&](const std::string& name) -> Json {
    const auto seen = app.report(name);
    return seen ? (*seen)["outcome"] : Json("no report of " + name);
  };
  click_element(app, "frame1");
  EXPECT_EQ(outcome(plain + "read"), (Json{{"ok", false}, {"value", "NotAllowedError"}}));
  click_element(app, "frame0");
  EXPECT_EQ(outcome(allowed + "read"), (Json{{"ok", true}, {"value", "held by another program"}}));
  EXPECT_EQ(outcome(allowed + "notification"), (Json{{"ok", true}, {"value", "denied"}}));
  EXPECT_EQ(outcome(allowed + "location"), (Json{{"ok", false}, {"value", 1}}))
      << "PERMISSION_DENIED";
  click_element(app, "readClipboard");
  EXPECT_EQ(app.report("top:read"), (Json{{"ok", false}, {"value", "NotAllowedError"}}));
  // The plain frame again, right after the granted frame's read: still refused.
  click_element(app, "frame1");
  EXPECT_EQ(outcome(plain + "read"), (Json{{"ok", false}, {"value", "NotAllowedError"}}));
}

// A sandboxed frame without allow-same-origin has an opaque origin: at a granted URL it fits no
// grant. With allow-same-origin it keeps its URL's origin and is judged as before. (The
// application's own page does not load in any frame.)
TEST_F(Origins, SandboxedFramesOfAnOpaqueOriginAreRefusedWhateverTheirURL) {
  TestApp app(server.port(),
              "allow-scripts|granted/sandboxed.html,"
              "allow-scripts allow-same-origin|granted/sandboxed.html?same-origin");
  const Json probe_answer{{"probe", "answered"}};
  struct Case {
    std::string name;
    std::string from;
    Json outcome;
  };
  for (const Case& c :
       {Case{"/granted/sandboxed.html:probe", "null", refused(acl_refusal("test_probe"))},
        Case{"/granted/sandboxed.html?same-origin:probe", remote_origin(),
             admitted(probe_answer)}}) {
    SCOPED_TRACE(c.name);
    const auto seen = app.report("remote:" + c.name);
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["from"], c.from);
    EXPECT_EQ((*seen)["outcome"], c.outcome);
  }
  EXPECT_EQ(app.call_from_page("test_probe", Json::object()), admitted(probe_answer));
}

// The service's frame listens and emits with a callback of the same number as the local page's
// resize subscription, tries to remove that subscription by every id it could have, and navigates.
// Each event runs only the callbacks of the document that listened, once; the document after the
// navigation hears nothing of its predecessor's listener; and the local page still follows a
// maximise of the window manager.
TEST_F(Origins, EventsReachOnlyTheDocumentThatListensAndItAloneRemovesItsListeners) {
  TestApp app(server.port(), "granted/events.html");
  wait_started(app.window());
  auto heard = [&](const std::string& where) -> Json {
    const auto seen = app.report("remote:/granted/events.html" + where + ":heard");
    return seen ? (*seen)["outcome"]["value"] : Json("no report from " + where);
  };
  EXPECT_EQ(heard(""), Json::array({"from the frame"}));
  ASSERT_TRUE(app.report("remote:/granted/events.html:unlistened"));
  EXPECT_EQ(heard("?second"), Json::array()) << "the listener of the document before it";

  app.process().send("op maximize");
  EXPECT_TRUE(wait_state(app.window(), "_NET_WM_STATE_MAXIMIZED_VERT", true));
  EXPECT_TRUE(app.report_reaches("resized", Json{{"width", 1920}, {"height", 1080}}));
  // The local page's resize callback never ran with the frame's events.
  for (const std::string& line : app.process().lines()) {
    if (!line.starts_with("report resized ")) continue;
    EXPECT_THAT(line,
                AllOf(Not(HasSubstr("from the frame")), Not(HasSubstr("after the navigation"))));
  }
}

}  // namespace
