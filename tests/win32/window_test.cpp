// The Win32 window of a definition, made without its web view and driven with real messages under
// Wine: styles and geometry, the minimum size, the resize bands' hit-test answers, the window
// requests read back with IsIconic / IsZoomed, close and destroy, the icon's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "trellis/config.hpp"
#include "trellis/icon.hpp"
#include "win32/win32_backend.hpp"

// After <windows.h>, which the backend header brings.
// clang-format off
#include <commctrl.h>
// clang-format on

namespace trellis::win32 {
namespace {

// The program's window `main`: what differs from the platform's default window.
WindowDefinition main_window() {
  WindowDefinition d;
  d.center = true;
  d.width = 1280;
  d.height = 820;
  d.min_width = 960;
  d.min_height = 640;
  d.title = "QuilletAI";
  d.decorations = false;
  return d;
}

bool drawn() { return true; }
bool not_drawn() { return false; }

// Windows 10 and later, where the system draws the borders invisible: Wine says it is an older
// version unless its prefix is told otherwise, and draws them as its own frame.
struct InvisibleBorders {
  InvisibleBorders() { invisible_borders_drawn = drawn; }
  ~InvisibleBorders() { invisible_borders_drawn = system; }
  bool (*system)() = invisible_borders_drawn;
};

// Runs the loop; `body` runs when it is ready, with the window made from `definition`, and the
// loop ends when it returns. Every window event is recorded.
struct Session {
  std::vector<WindowEvent> events;

  void run(const WindowDefinition& definition, const IconImage* icon,
           const std::function<void(WindowRecord&)>& body) {
    ASSERT_TRUE(backend::init());
    const backend::LoopEvents loop{
        .ready =
            [&] {
              auto made = make_window(definition, icon);
              ASSERT_TRUE(made) << made.error().message;
              show_window(*made.value(), definition);
              pump();
              body(*made.value());
              backend::request_exit(0);
            },
        .window_event = [&](backend::WindowId, const WindowEvent& e) { events.push_back(e); },
    };
    EXPECT_EQ(backend::run(loop), 0);
  }

  template <class E>
  int count() const {
    int n = 0;
    for (const WindowEvent& e : events) n += std::holds_alternative<E>(e) ? 1 : 0;
    return n;
  }

  // Dispatches what is queued, including what the window manager answers a little later.
  static void pump(int milliseconds = 150) {
    const ULONGLONG until = GetTickCount64() + ULONGLONG(milliseconds);
    MSG message;
    do {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      Sleep(10);
    } while (GetTickCount64() < until);
  }
};

RECT window_rect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

LRESULT hit(HWND hwnd, int x, int y) {
  const RECT r = window_rect(hwnd);
  return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
}

// The client area in the window's coordinates (from its top-left corner).
RECT client_in_window(HWND hwnd) {
  const RECT outer = window_rect(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  OffsetRect(&client, -outer.left, -outer.top);
  return client;
}

// The depth of the borders that stay outside the client area on the left, right and bottom.
int border_of(const WindowRecord& record) {
  const RECT client = client_in_window(record.hwnd);
  return record.invisible_borders ? client.left : 0;
}

TEST(Window, FramelessResizableCentredOnTheWorkAreaAtItsSize) {
  const InvisibleBorders windows10;
  Session session;
  session.run(main_window(), nullptr, [](WindowRecord& record) {
    HWND hwnd = record.hwnd;
    const double scale = scale_of(hwnd);
    const LONG width = std::lround(1280 * scale);
    const LONG height = std::lround(820 * scale);
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME) << "not resizable";
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_FALSE(IsZoomed(hwnd));
    // The borders the system draws invisible stay outside the client area on the left, right
    // and bottom; no caption, no top border. The client area has the definition's size.
    EXPECT_TRUE(record.invisible_borders);
    const int border = border_of(record);
    EXPECT_GT(border, 0);
    const RECT outer = window_rect(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, width);
    EXPECT_EQ(client.bottom, height);
    EXPECT_EQ(outer.right - outer.left, width + 2 * border);
    EXPECT_EQ(outer.bottom - outer.top, height + border);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(origin.x, outer.left + border);
    EXPECT_EQ(origin.y, outer.top) << "the page reaches the window's top";

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    // What a person sees is centred; the invisible borders lie around it.
    const RECT& work = monitor.rcWork;
    const RECT seen{outer.left + border, outer.top, outer.right - border, outer.bottom - border};
    EXPECT_EQ(seen.left - work.left, work.right - seen.right) << "not centred across";
    EXPECT_LE(std::abs((seen.top - work.top) - (work.bottom - seen.bottom)), 1)
        << "not centred down";

    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"QuilletAI");

    const auto state = backend::window_state(record.id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, "QuilletAI");
    EXPECT_FALSE(state->decorated);
    EXPECT_TRUE(state->resizable);
    EXPECT_EQ(state->inner_size, (PhysicalSize{std::uint32_t(width), std::uint32_t(height)}));
    EXPECT_EQ(state->outer_size, (PhysicalSize{std::uint32_t(width + 2 * border),
                                               std::uint32_t(height + border)}));
  });
}

TEST(Window, MinimumSizeIsAnsweredToTheSystemAndHoldsWhenResizedSmaller) {
  const InvisibleBorders windows10;
  Session session;
  session.run(main_window(), nullptr, [](WindowRecord& record) {
    const double scale = scale_of(record.hwnd);
    const int border = border_of(record);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {100000, 100000};
    SendMessageW(record.hwnd, WM_GETMINMAXINFO, 0, LPARAM(&info));
    // The window's size: the client area's minimum and the borders outside it.
    EXPECT_EQ(info.ptMinTrackSize.x, std::lround(960 * scale) + 2 * border);
    EXPECT_EQ(info.ptMinTrackSize.y, std::lround(640 * scale) + border);
    EXPECT_EQ(info.ptMaxTrackSize.x, 100000) << "no maximum was set";

    // The system's own size limit, as a drag of an edge meets it.
    RECT drag{0, 0, 300, 200};
    SendMessageW(record.hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, LPARAM(&drag));
    SetWindowPos(record.hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    Session::pump();
    RECT client{};
    GetClientRect(record.hwnd, &client);
    EXPECT_GE(client.right, std::lround(960 * scale));
    EXPECT_GE(client.bottom, std::lround(640 * scale));
  });
}

// The borders outside the page on the left, right and bottom resize the window; on top, where
// no border is, a thin band over the page's title bar does. The page keeps all of its own area
// but that band: its scroll bar along the right edge, its last row, its title-bar buttons.
TEST(Window, HitTestAnswersTheBordersTheTopBandAndLeavesThePageItsEdges) {
  const InvisibleBorders windows10;
  Session session;
  session.run(main_window(), nullptr, [](WindowRecord& record) {
    HWND hwnd = record.hwnd;
    const RECT r = window_rect(hwnd);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const double scale = scale_of(hwnd);
    const int b = border_of(record);
    ASSERT_GT(b, 0);
    const int top = int(std::lround(kTopResizeBand * scale));
    const int corner = int(std::lround(kResizeCorner * scale));
    const RECT client = client_in_window(hwnd);
    EXPECT_EQ(client.left, b);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, w - b);
    EXPECT_EQ(client.bottom, h - b);
    // The page's 32-px title bar: its close button's top row (the 22-px buttons sit centred in
    // its 31 px above the bottom border line), 8 px from its right end.
    const int button_top = int(std::ceil(4.5 * scale));
    const int close_x = w - b - int(std::lround(20 * scale));
    const struct {
      int x, y;
      LRESULT code;
      const char* where;
    } cases[] = {
        {0, h / 2, HTLEFT, "the left border"},
        {b - 1, h / 2, HTLEFT, "the left border's inner column"},
        {b, h / 2, HTCLIENT, "the page's first column"},
        {w - 1, h / 2, HTRIGHT, "the right border"},
        {w - b, h / 2, HTRIGHT, "the right border's inner column"},
        {w - b - 1, h / 2, HTCLIENT, "the page's last column, where its scroll bar is"},
        {w - b - int(std::lround(8 * scale)), h / 2, HTCLIENT, "the page's scroll bar"},
        {w / 2, h - 1, HTBOTTOM, "the bottom border"},
        {w / 2, h - b, HTBOTTOM, "the bottom border's inner row"},
        {w / 2, h - b - 1, HTCLIENT, "the page's last row"},
        {w / 2, 0, HTTOP, "the top edge"},
        {w / 2, top - 1, HTTOP, "the top band's last row"},
        {w / 2, top, HTCLIENT, "just below the top band"},
        {close_x, button_top, HTCLIENT, "the close button's top row"},
        {w / 2, h / 2, HTCLIENT, "the middle"},
        {b + 60, 16, HTCLIENT, "the title bar's logo"},
        {0, 0, HTTOPLEFT, "the top-left corner"},
        {corner - 1, 0, HTTOPLEFT, "the top-left corner's handle along the top"},
        {corner, 0, HTTOP, "past the top-left corner's handle"},
        {0, corner - 1, HTTOPLEFT, "the top-left corner's handle down the left border"},
        {0, corner, HTLEFT, "below the top-left corner's handle"},
        {w - 1, 0, HTTOPRIGHT, "the top-right corner"},
        {w - corner, top - 1, HTTOPRIGHT, "the top-right corner's handle along the top"},
        {0, h - 1, HTBOTTOMLEFT, "the bottom-left corner"},
        {w - 1, h - 1, HTBOTTOMRIGHT, "the bottom-right corner"},
        {w - corner, h - 1, HTBOTTOMRIGHT, "the bottom-right corner's handle along the bottom"},
        {w - 1, h - corner, HTBOTTOMRIGHT, "the bottom-right corner's handle up the right border"},
        {w, h / 2, HTNOWHERE, "just outside the right edge"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(hit(hwnd, c.x, c.y), c.code) << c.where << " (" << c.x << ", " << c.y << ")";
    }
    // Over the web view's area only the top band is a window of its own, and it gives the same
    // answers; everywhere else the press is the web view's.
    for (const auto& c : cases) {
      const POINT at{c.x - client.left, c.y - client.top};
      if (at.x < 0 || at.y < 0 || c.x >= client.right || c.y >= client.bottom) continue;
      HWND child = ChildWindowFromPointEx(hwnd, at, CWP_SKIPINVISIBLE);
      if (c.code == HTCLIENT) {
        EXPECT_EQ(child, record.webview_parent) << c.where;
        continue;
      }
      ASSERT_NE(child, record.webview_parent) << "no band window at " << c.where;
      ASSERT_NE(child, hwnd) << "no band window at " << c.where;
      EXPECT_EQ(SendMessageW(child, WM_NCHITTEST, 0, MAKELPARAM(r.left + c.x, r.top + c.y)), c.code)
          << c.where;
    }
    // Maximised, the window has no edges to drag.
    backend::maximize(record.id);
    Session::pump();
    ASSERT_TRUE(IsZoomed(hwnd));
    const RECT m = window_rect(hwnd);
    const RECT mc = client_in_window(hwnd);
    EXPECT_EQ(hit(hwnd, mc.left, mc.top), HTCLIENT);
    EXPECT_EQ(hit(hwnd, (m.right - m.left) / 2, mc.top), HTCLIENT);
    EXPECT_EQ(hit(hwnd, mc.right - 1, (m.bottom - m.top) / 2), HTCLIENT);
    EXPECT_EQ(ChildWindowFromPointEx(hwnd, POINT{(mc.right - mc.left) / 2, 0}, CWP_SKIPINVISIBLE),
              record.webview_parent);
  });
}

// Where the system draws no invisible borders (before Windows 10), the frameless window keeps no
// border at all and 8-pixel bands inside its client area resize it.
TEST(Window, HitTestAnswersEachBandWhereTheSystemDrawsNoInvisibleBorders) {
  invisible_borders_drawn = not_drawn;
  Session session;
  session.run(main_window(), nullptr, [](WindowRecord& record) {
    HWND hwnd = record.hwnd;
    EXPECT_FALSE(record.invisible_borders);
    const RECT r = window_rect(hwnd);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const RECT client = client_in_window(hwnd);
    const RECT whole{0, 0, w, h};
    EXPECT_TRUE(EqualRect(&client, &whole)) << "the client area is the whole window";
    const int band = int(std::lround(kResizeBand * scale_of(hwnd)));
    const struct {
      int x, y;
      LRESULT code;
      const char* where;
    } cases[] = {
        {0, 0, HTTOPLEFT, "top-left corner"},
        {band - 1, band - 1, HTTOPLEFT, "inner edge of the top-left corner"},
        {w / 2, 0, HTTOP, "top edge"},
        {w / 2, band - 1, HTTOP, "inner edge of the top band"},
        {w / 2, band, HTCLIENT, "just below the top band"},
        {w - 1, 0, HTTOPRIGHT, "top-right corner"},
        {0, h / 2, HTLEFT, "left edge"},
        {band, h / 2, HTCLIENT, "just right of the left band"},
        {w - 1, h / 2, HTRIGHT, "right edge"},
        {w - band, h / 2, HTRIGHT, "inner edge of the right band"},
        {w - band - 1, h / 2, HTCLIENT, "just left of the right band"},
        {0, h - 1, HTBOTTOMLEFT, "bottom-left corner"},
        {w / 2, h - 1, HTBOTTOM, "bottom edge"},
        {w - 1, h - 1, HTBOTTOMRIGHT, "bottom-right corner"},
        {w / 2, h / 2, HTCLIENT, "the middle"},
        {60, 16, HTCLIENT, "the title bar's logo"},
        {w, h / 2, HTNOWHERE, "just outside the right edge"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(hit(hwnd, c.x, c.y), c.code) << c.where << " (" << c.x << ", " << c.y << ")";
    }
    // The band windows over the web view's area give the same answers.
    for (const auto& c : cases) {
      if (c.code == HTCLIENT || c.code == HTNOWHERE) continue;
      HWND child = ChildWindowFromPointEx(hwnd, POINT{c.x, c.y}, CWP_SKIPINVISIBLE);
      ASSERT_NE(child, hwnd) << "no band window at " << c.where;
      ASSERT_NE(child, record.webview_parent) << "no band window at " << c.where;
      EXPECT_EQ(SendMessageW(child, WM_NCHITTEST, 0, MAKELPARAM(r.left + c.x, r.top + c.y)), c.code)
          << c.where;
    }
    backend::maximize(record.id);
    Session::pump();
    ASSERT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(hit(hwnd, (window_rect(hwnd).right - window_rect(hwnd).left) / 2, 0), HTCLIENT);
  });
}

TEST(Window, HitTestGeometry) {
  // Window 100 × 60 with 8-pixel bands inside it on every edge and square corners, as where the
  // system draws no invisible borders.
  const ResizeEdges bands{8, 8, 8, 8, 8};
  const struct {
    int x, y;
    LRESULT code;
  } cases[] = {
      {0, 0, HTTOPLEFT},   {7, 7, HTTOPLEFT},   {8, 7, HTTOP},           {7, 8, HTLEFT},
      {91, 7, HTTOP},      {92, 0, HTTOPRIGHT}, {99, 59, HTBOTTOMRIGHT}, {0, 52, HTBOTTOMLEFT},
      {0, 51, HTLEFT},     {50, 52, HTBOTTOM},  {50, 51, HTCLIENT},      {8, 8, HTCLIENT},
      {91, 51, HTCLIENT},  {92, 30, HTRIGHT},   {-1, 30, HTNOWHERE},     {100, 30, HTNOWHERE},
      {50, 60, HTNOWHERE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hit_test(c.x, c.y, 100, 60, bands), c.code) << "(" << c.x << ", " << c.y << ")";
  }
  // Borders 5 deep on the left, right and bottom, a 3-pixel band on top, corners reaching 12
  // along each edge.
  const ResizeEdges borders{5, 3, 5, 5, 12};
  const struct {
    int x, y;
    LRESULT code;
  } shaped[] = {
      {0, 30, HTLEFT},     {4, 30, HTLEFT},         {5, 30, HTCLIENT},      {94, 30, HTCLIENT},
      {95, 30, HTRIGHT},   {50, 2, HTTOP},          {50, 3, HTCLIENT},      {50, 54, HTCLIENT},
      {50, 55, HTBOTTOM},  {11, 0, HTTOPLEFT},      {12, 0, HTTOP},         {0, 11, HTTOPLEFT},
      {0, 12, HTLEFT},     {6, 4, HTCLIENT},        {88, 2, HTTOPRIGHT},    {87, 2, HTTOP},
      {99, 11, HTTOPRIGHT}, {99, 48, HTBOTTOMRIGHT}, {99, 47, HTRIGHT},     {88, 59, HTBOTTOMRIGHT},
      {11, 59, HTBOTTOMLEFT}, {12, 59, HTBOTTOM},    {4, 48, HTBOTTOMLEFT}, {5, 48, HTCLIENT},
  };
  for (const auto& c : shaped) {
    EXPECT_EQ(hit_test(c.x, c.y, 100, 60, borders), c.code) << "(" << c.x << ", " << c.y << ")";
  }
  // Without edges every point inside is the client area.
  EXPECT_EQ(hit_test(0, 0, 100, 60, {}), HTCLIENT);
  EXPECT_EQ(hit_test(99, 59, 100, 60, {}), HTCLIENT);
}

// A maximised window's client area is the monitor's work area, which an auto-hide taskbar leaves
// whole: there the window keeps kAutoHideGap pixels of the bar's edge free, or the system takes it
// for a full-screen window and the bar never comes up.
TEST(Window, MaximisedClientLeavesTheEdgeOfAnAutoHideBarFree) {
  constexpr EdgeSet left = 1u << ABE_LEFT, top = 1u << ABE_TOP, right = 1u << ABE_RIGHT,
                    bottom = 1u << ABE_BOTTOM;
  const RECT monitor{0, 0, 1920, 1080};
  // Maximised on the whole monitor (an auto-hide bar leaves the work area whole), the frame of 8
  // outside it on every side.
  const RECT whole{-8, -8, 1928, 1088};
  const struct {
    RECT window;
    RECT monitor;
    EdgeSet bars;
    RECT client;
    const char* what;
  } cases[] = {
      {whole, monitor, 0, {0, 0, 1920, 1080}, "no auto-hide bar"},
      {whole, monitor, bottom, {0, 0, 1920, 1078}, "a bar at the bottom"},
      {whole, monitor, top, {0, 2, 1920, 1080}, "a bar at the top"},
      {whole, monitor, left, {2, 0, 1920, 1080}, "a bar on the left"},
      {whole, monitor, right, {0, 0, 1918, 1080}, "a bar on the right"},
      {whole, monitor, left | bottom, {2, 0, 1920, 1078}, "bars on two edges"},
      {{-8, -8, 1928, 1048}, monitor, bottom | left, {2, 0, 1920, 1040},
       "a bar that keeps its room at the bottom: the work area leaves that edge free already"},
      {{1912, -8, 3208, 1032}, {1920, 0, 3200, 1024}, right, {1920, 0, 3198, 1024},
       "a second monitor, to the right of the first"},
  };
  for (const auto& c : cases) {
    const RECT got = maximised_client(c.window, 8, c.monitor, c.bars);
    EXPECT_TRUE(EqualRect(&got, &c.client))
        << c.what << ": " << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

EdgeSet g_reported_bars = 0;
EdgeSet reported_bars(const RECT&) { return g_reported_bars; }

// The same through the system's own messages: maximised while the system reports an auto-hide
// bar at the bottom of the window's monitor, the client area leaves that edge free; restored and
// maximised again without the bar, it covers the monitor.
TEST(Window, MaximisedAboveAnAutoHideTaskbarLeavesItsEdgeFree) {
  const auto system_bars = autohide_bar_edges;
  autohide_bar_edges = reported_bars;
  Session session;
  session.run(main_window(), nullptr, [&](WindowRecord& record) {
    HWND hwnd = record.hwnd;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    // No panel in the test's X session: the work area is the whole monitor, as with an auto-hide
    // taskbar.
    ASSERT_TRUE(EqualRect(&monitor.rcWork, &monitor.rcMonitor));
    auto client_on_screen = [hwnd] {
      RECT client{};
      GetClientRect(hwnd, &client);
      MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
      return client;
    };
    g_reported_bars = 1u << ABE_BOTTOM;
    backend::maximize(record.id);
    Session::pump();
    ASSERT_TRUE(IsZoomed(hwnd));
    RECT client = client_on_screen();
    EXPECT_EQ(client.bottom, monitor.rcMonitor.bottom - kAutoHideGap);
    EXPECT_EQ(client.top, monitor.rcMonitor.top);
    EXPECT_EQ(client.left, monitor.rcMonitor.left);
    EXPECT_EQ(client.right, monitor.rcMonitor.right);
    // The page is as large as the client area.
    RECT view{};
    GetWindowRect(record.webview_parent, &view);
    EXPECT_TRUE(EqualRect(&view, &client));

    backend::unmaximize(record.id);
    Session::pump();
    g_reported_bars = 0;
    backend::maximize(record.id);
    Session::pump();
    client = client_on_screen();
    EXPECT_TRUE(EqualRect(&client, &monitor.rcMonitor));
  });
  autohide_bar_edges = system_bars;
}

TEST(Window, CentredPosition) {
  const struct {
    RECT work;
    SIZE size;
    POINT expected;
    const char* what;
  } cases[] = {
      {{0, 0, 1920, 1040}, {1280, 820}, {320, 110}, "taskbar at the bottom"},
      {{0, 40, 1920, 1080}, {1280, 820}, {320, 150}, "taskbar at the top"},
      {{1920, 0, 3840, 1080}, {1280, 820}, {2240, 130}, "a second monitor to the right"},
      {{-1280, 0, 0, 1024}, {1001, 801}, {-1141, 111}, "a monitor to the left, odd sizes"},
      {{0, 0, 1024, 768}, {1280, 820}, {0, 0}, "larger than the work area"},
      {{100, 50, 1124, 818}, {1280, 700}, {100, 84}, "wider only"},
  };
  for (const auto& c : cases) {
    const POINT p = centred_position(c.work, c.size);
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
  }
}

// The first window on the screens that the fit runs give it (tests/win32/CMakeLists.txt: an X
// session each, of a size and with a panel as a taskbar, at a DPI): the monitor's work area and
// DPI, and where the window opens, in physical pixels.
struct FitCase {
  RECT work;
  UINT dpi;
  RECT window;
  const char* what;
};
const FitCase kFitCases[] = {
    {{0, 0, 1920, 1080}, 96, {320, 130, 1600, 950}, "1920 x 1080: the definition's size"},
    {{0, 0, 1920, 1040}, 96, {320, 110, 1600, 930}, "1920 x 1080, taskbar of 40"},
    {{0, 0, 1366, 728}, 96, {43, 0, 1323, 728}, "1366 x 768, taskbar of 40: as tall as it"},
    {{0, 30, 1024, 600}, 96, {0, 30, 1024, 600}, "1024 x 600, panel of 30 at the top"},
    {{40, 0, 800, 600}, 96, {40, 0, 800, 600}, "800 x 600, panel of 40 on the left"},
    {{0, 0, 1920, 1008}, 144, {0, 0, 1920, 1008}, "150 % on 1920 x 1080, taskbar of 72"},
    {{0, 0, 2560, 1368}, 144, {320, 69, 2240, 1299}, "150 % on 2560 x 1440, taskbar of 72"},
};

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Where the window opens is ours, read before the window is shown: Wine's window manager would
// clamp a window larger than the screen afterwards and hide a size that does not fit.
TEST(FirstWindow, FitsTheWorkAreaOfItsMonitorCentred) {
  ASSERT_TRUE(backend::init());
  const backend::LoopEvents loop{
      .ready =
          [&] {
            const WindowDefinition definition = main_window();
            auto made = make_window(definition, nullptr);
            ASSERT_TRUE(made) << made.error().message;
            WindowRecord& record = *made.value();
            const RECT placed = window_rect(record.hwnd);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(record.hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
            const UINT dpi = UINT(std::lround(96 * scale_of(record.hwnd)));
            const FitCase* found = nullptr;
            for (const FitCase& c : kFitCases) {
              if (EqualRect(&c.work, &monitor.rcWork) && c.dpi == dpi) found = &c;
            }
            ASSERT_NE(found, nullptr) << "no case for the work area " << rect_text(monitor.rcWork)
                                      << " at " << dpi << " DPI";
            SCOPED_TRACE(found->what);
            EXPECT_EQ(rect_text(placed), rect_text(found->window)) << "as made";
            {
              // Where the system draws the borders invisible, the visible window is the one that
              // fits, with the borders around it.
              const InvisibleBorders windows10;
              auto bordered = make_window(definition, nullptr);
              ASSERT_TRUE(bordered) << bordered.error().message;
              const int border = border_of(*bordered.value());
              EXPECT_GT(border, 0);
              const RECT outer = window_rect(bordered.value()->hwnd);
              const RECT seen{outer.left + border, outer.top, outer.right - border,
                              outer.bottom - border};
              EXPECT_EQ(rect_text(seen), rect_text(found->window)) << "with invisible borders";
            }
            show_window(record, definition);
            Session::pump();
            EXPECT_EQ(rect_text(window_rect(record.hwnd)), rect_text(found->window)) << "shown";
            // The minimum holds, but gives way to a work area that is smaller than it.
            MINMAXINFO info{};
            SendMessageW(record.hwnd, WM_GETMINMAXINFO, 0, LPARAM(&info));
            const LONG work_width = monitor.rcWork.right - monitor.rcWork.left;
            const LONG work_height = monitor.rcWork.bottom - monitor.rcWork.top;
            EXPECT_EQ(info.ptMinTrackSize.x, std::min(std::lround(960 * dpi / 96.0), work_width));
            EXPECT_EQ(info.ptMinTrackSize.y, std::min(std::lround(640 * dpi / 96.0), work_height));
            backend::request_exit(0);
          },
      .window_event = nullptr,
  };
  EXPECT_EQ(backend::run(loop), 0);
}

TEST(Window, MinimiseMaximiseRestoreAreReadBackAndReported) {
  Session session;
  session.run(main_window(), nullptr, [&](WindowRecord& record) {
    HWND hwnd = record.hwnd;
    const RECT before = window_rect(hwnd);
    session.events.clear();

    backend::maximize(record.id);
    EXPECT_TRUE(IsZoomed(hwnd)) << "not maximised before the request returned";
    Session::pump();
    EXPECT_TRUE(backend::window_state(record.id)->maximized);
    // Maximised, the client area stays on the monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT client{};
    GetClientRect(hwnd, &client);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
    EXPECT_GE(client.left, monitor.rcWork.left);
    EXPECT_GE(client.top, monitor.rcWork.top);
    EXPECT_LE(client.right, monitor.rcWork.right);
    EXPECT_LE(client.bottom, monitor.rcWork.bottom);

    backend::unmaximize(record.id);
    EXPECT_FALSE(IsZoomed(hwnd));
    Session::pump();
    const RECT after = window_rect(hwnd);
    EXPECT_TRUE(EqualRect(&before, &after)) << "not back at its place and size";

    backend::minimize(record.id);
    EXPECT_TRUE(IsIconic(hwnd));
    Session::pump();
    EXPECT_TRUE(backend::window_state(record.id)->minimized);
    ShowWindow(hwnd, SW_RESTORE);
    Session::pump();
    EXPECT_FALSE(IsIconic(hwnd));

    std::vector<std::pair<bool, bool>> states;
    for (const WindowEvent& e : session.events) {
      if (const auto* s = std::get_if<window_event::StateChanged>(&e)) {
        states.emplace_back(s->maximized, s->minimized);
      }
    }
    const std::vector<std::pair<bool, bool>> expected = {
        {true, false}, {false, false}, {false, true}, {false, false}};
    EXPECT_EQ(states, expected);
    EXPECT_GE(session.count<window_event::Resized>(), 2) << "maximise and restore resize it";
  });
}

// A hidden window is shown by each of the three requests, which are the system's own show
// commands: maximised or restored it is also the active window, minimised it is not.
TEST(Window, RequestsShowAHiddenWindow) {
  Session session;
  session.run(main_window(), nullptr, [&](WindowRecord& first) {
    backend::destroy(first.id);
    WindowDefinition hidden = main_window();
    hidden.visible = false;
    const struct {
      void (*request)(backend::WindowId);
      const char* what;
      bool zoomed, iconic, active;
    } cases[] = {
        {backend::maximize, "maximize", true, false, true},
        {backend::unmaximize, "unmaximize", false, false, true},
        {backend::minimize, "minimize", false, true, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto made = make_window(hidden, nullptr);
      ASSERT_TRUE(made);
      WindowRecord& record = *made.value();
      show_window(record, hidden);
      Session::pump();
      ASSERT_FALSE(IsWindowVisible(record.hwnd));
      c.request(record.id);
      Session::pump();
      EXPECT_TRUE(IsWindowVisible(record.hwnd));
      EXPECT_EQ(IsZoomed(record.hwnd) != FALSE, c.zoomed);
      EXPECT_EQ(IsIconic(record.hwnd) != FALSE, c.iconic);
      EXPECT_EQ(GetActiveWindow() == record.hwnd, c.active);
      backend::destroy(record.id);
    }
  });
}

TEST(Window, CloseIsOnlyARequestAndDestroyReportsDestroyed) {
  Session session;
  backend::WindowId id = 0;
  session.run(main_window(), nullptr, [&](WindowRecord& record) {
    id = record.id;
    HWND hwnd = record.hwnd;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd)) << "the window closed itself";
    EXPECT_EQ(session.count<window_event::CloseRequested>(), 1);
    EXPECT_EQ(session.count<window_event::Destroyed>(), 0);

    backend::destroy(id);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(session.count<window_event::Destroyed>(), 1);
    EXPECT_EQ(find_window(id), nullptr);
    // Requests for a window that is gone change nothing.
    backend::minimize(id);
    backend::maximize(id);
    backend::start_dragging(id);
    backend::destroy(id);
    EXPECT_FALSE(backend::window_state(id));
  });
  EXPECT_EQ(session.count<window_event::Destroyed>(), 1);
}

TEST(Window, MoveAndFocusAreReported) {
  Session session;
  session.run(main_window(), nullptr, [&](WindowRecord& record) {
    session.events.clear();
    SetWindowPos(record.hwnd, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Session::pump();
    bool moved = false;
    for (const WindowEvent& e : session.events) {
      if (const auto* m = std::get_if<window_event::Moved>(&e)) {
        moved = m->position == PhysicalPosition{40, 30};
      }
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(session.count<window_event::Resized>(), 0) << "a move is no resize";
    session.events.clear();
    SendMessageW(record.hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageW(record.hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    std::vector<bool> focus;
    for (const WindowEvent& e : session.events) {
      if (const auto* f = std::get_if<window_event::Focused>(&e)) focus.push_back(f->focused);
    }
    EXPECT_EQ(focus, (std::vector<bool>{false, true}));
  });
}

void send_button(DWORD flag) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flag;
  SendInput(1, &input, sizeof input);
  Session::pump(100);
}

// Counts the system's caption moves that reach the window and answers them itself, so that no
// modal move loop runs in the test: what the window would do with the press is the system's.
LRESULT CALLBACK count_caption_moves(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR, DWORD_PTR moves) {
  if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MOVE) {
    ++*reinterpret_cast<int*>(moves);
    return 0;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// What happens, in order, around the page's drag requests for presses on its title bar.
enum class Step {
  down,          // the primary button goes down (real input)
  up,            // and up again
  ask,           // the page asks for a caption drag (start_dragging)
  dispatch,      // the loop dispatches what is queued: posted caption presses among it
  maximize,      // the page's maximise toggle
  unmaximize,    // and its restore
  enter_loop,    // the system begins a move or size loop (WM_ENTERSIZEMOVE)
  exit_loop,     // and ends it (WM_EXITSIZEMOVE)
  post_caption,  // a caption press reaches the window from elsewhere, as the loop would see one
};

struct PressCase {
  const char* what;
  std::vector<Step> steps;
  int moves;  // caption moves the system was asked for
  bool maximized;
};

TEST(Window, CaptionPressesStartOneMoveForAHeldPressAndNoneWithTheButtonUp) {
  using enum Step;
  const PressCase cases[] = {
      // Measured: two requests of one press, the press over before either is dispatched.
      {"button held, two requests, released before dispatch", {down, ask, ask, up, dispatch}, 0,
       false},
      {"one request, released before dispatch", {down, ask, up, dispatch}, 0, false},
      {"a quick click: the button is up when the page asks", {down, up, ask, ask, dispatch}, 0,
       false},
      {"a held press with one request", {down, ask, dispatch, up}, 1, false},
      {"a held press with two requests", {down, ask, ask, dispatch, up}, 1, false},
      {"a held press whose second request comes after the first was dispatched",
       {down, ask, dispatch, ask, dispatch, up}, 1, false},
      {"requests while a move loop runs, and after it",
       {enter_loop, down, ask, post_caption, dispatch, exit_loop, ask, dispatch, up}, 1, false},
      // The second press of a double press asks for a drag and then toggles maximise.
      {"a double press", {down, ask, ask, dispatch, up, down, ask, maximize, dispatch, up}, 1, true},
      {"a double press whose toggle comes after the caption press was dispatched",
       {down, ask, ask, dispatch, up, down, ask, dispatch, maximize, dispatch, up}, 1, true},
      {"the toggle before the press is dispatched", {down, ask, maximize, dispatch, up}, 0, true},
      {"a double press on a maximised window restores it",
       {maximize, dispatch, down, ask, ask, dispatch, up, down, ask, dispatch, unmaximize,
        dispatch, up},
       1, false},
  };
  // Long enough for the steps of a double press on a loaded machine; put back afterwards.
  const UINT double_click = GetDoubleClickTime();
  SetDoubleClickTime(2000);
  Session session;
  session.run(main_window(), nullptr, [&](WindowRecord& first) {
    backend::destroy(first.id);
    for (const PressCase& c : cases) {
      SCOPED_TRACE(c.what);
      auto made = make_window(main_window(), nullptr);
      ASSERT_TRUE(made);
      WindowRecord& record = *made.value();
      show_window(record, main_window());
      Session::pump();
      int moves = 0;
      SetWindowSubclass(record.hwnd, count_caption_moves, 1, DWORD_PTR(&moves));
      const RECT r = window_rect(record.hwnd);
      SetCursorPos(r.left + 200, r.top + 16);
      for (const Step step : c.steps) {
        switch (step) {
          case down: send_button(MOUSEEVENTF_LEFTDOWN); break;
          case up: send_button(MOUSEEVENTF_LEFTUP); break;
          case ask: backend::start_dragging(record.id); break;
          case dispatch: Session::pump(); break;
          case maximize: backend::maximize(record.id); break;
          case unmaximize: backend::unmaximize(record.id); break;
          case enter_loop: SendMessageW(record.hwnd, WM_ENTERSIZEMOVE, 0, 0); break;
          case exit_loop: SendMessageW(record.hwnd, WM_EXITSIZEMOVE, 0, 0); break;
          case post_caption: {
            POINT cursor{};
            GetCursorPos(&cursor);
            PostMessageW(record.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
            break;
          }
        }
      }
      Session::pump();
      EXPECT_EQ(moves, c.moves);
      EXPECT_EQ(IsZoomed(record.hwnd) != FALSE, c.maximized);
      EXPECT_FALSE(record.drag_posted) << "a caption press still waits in the queue";
      RemoveWindowSubclass(record.hwnd, count_caption_moves, 1);
      backend::destroy(record.id);
      // The next case's first press is no second press of this one's last.
      Session::pump(50);
    }
  });
  SetDoubleClickTime(double_click);
}

std::vector<std::uint8_t> test_pixels() {
  std::vector<std::uint8_t> rgba(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &rgba[std::size_t((y * 32 + x) * 4)];
      p[0] = std::uint8_t(x * 8);                   // red across
      p[1] = std::uint8_t(y * 8);                   // green down
      p[2] = std::uint8_t(255 - x * 4);             // blue
      p[3] = x < 4 ? 0 : std::uint8_t(64 + y * 6);  // a transparent stripe on the left
    }
  }
  return rgba;
}

TEST(Window, IconBitmapsSwapChannelsAndMaskTheTransparentPixels) {
  // 17 pixels wide: the mask row needs two 16-bit words.
  std::vector<std::uint8_t> rgba(17 * 2 * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 1;
    rgba[i + 1] = 2;
    rgba[i + 2] = 3;
    rgba[i + 3] = 200;
  }
  rgba[3] = 0;                  // (0, 0) transparent
  rgba[(17 + 16) * 4 + 3] = 0;  // (16, 1) transparent
  const IconBitmaps b = icon_bitmaps(rgba, 17, 2);
  EXPECT_EQ(b.mask_stride, 4);
  EXPECT_EQ(b.mask, (std::vector<std::uint8_t>{0x80, 0, 0, 0, 0, 0, 0x80, 0}));
  EXPECT_EQ(b.bgra[4], 3);
  EXPECT_EQ(b.bgra[5], 2);
  EXPECT_EQ(b.bgra[6], 1);
  EXPECT_EQ(b.bgra[7], 200) << "alpha stays straight";
}

TEST(Window, IconOfTheWindowHoldsThePixelsAsBgraWithTheAlphaMask) {
  const std::vector<std::uint8_t> rgba = test_pixels();
  const IconImage image{std::span<const std::uint8_t>(rgba), 32, 32};
  Session session;
  session.run(main_window(), &image, [&](WindowRecord& record) {
    auto icon = reinterpret_cast<HICON>(SendMessageW(record.hwnd, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(record.hwnd, WM_GETICON, ICON_SMALL, 0)), icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = 32;
    header.bmiHeader.biHeight = -32;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(32 * 32 * 4);
    HDC screen = GetDC(nullptr);
    ASSERT_EQ(GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(), &header, DIB_RGB_COLORS), 32);
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } mono{};
    mono.header = header.bmiHeader;
    mono.header.biBitCount = 1;
    std::vector<std::uint8_t> mask(32 * 4);  // DIB rows of 1-bit pixels pad to 32 bits
    ASSERT_EQ(GetDIBits(screen, info.hbmMask, 0, 32, mask.data(),
                        reinterpret_cast<BITMAPINFO*>(&mono), DIB_RGB_COLORS),
              32);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    int wrong = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const std::uint8_t* want = &rgba[std::size_t((y * 32 + x) * 4)];
        const std::uint8_t* got = &bgra[std::size_t((y * 32 + x) * 4)];
        if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != want[3]) {
          if (wrong++ < 3) ADD_FAILURE() << "colour of pixel (" << x << ", " << y << ")";
        }
        const bool masked = (mask[std::size_t(y * 4 + x / 8)] & (0x80 >> (x % 8))) != 0;
        if (masked != (want[3] == 0) && wrong++ < 3) {
          ADD_FAILURE() << "mask of pixel (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  });
}

TEST(Window, IconBreakingItsInvariantIsRefusedAndNoWindowIsMade) {
  ASSERT_TRUE(backend::init());
  std::vector<std::uint8_t> short_of_a_pixel(32 * 32 * 4 - 4);
  const IconImage image{std::move(short_of_a_pixel), 32, 32};
  auto made = make_window(main_window(), &image);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("icon"), std::string::npos) << made.error().message;
  EXPECT_EQ(FindWindowW(L"TrellisWindow", nullptr), nullptr);
}

}  // namespace
}  // namespace trellis::win32
