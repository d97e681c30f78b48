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

TEST(Window, FramelessResizableCentredOnTheWorkAreaAtItsSize) {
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
    // No frame: the client area is the whole window.
    const RECT outer = window_rect(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(outer.right - outer.left, width);
    EXPECT_EQ(outer.bottom - outer.top, height);
    EXPECT_EQ(client.right, width);
    EXPECT_EQ(client.bottom, height);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(origin.x, outer.left);
    EXPECT_EQ(origin.y, outer.top);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_EQ(outer.left - work.left, work.right - outer.right) << "not centred across";
    EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1)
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
    EXPECT_EQ(state->inner_size, state->outer_size);
  });
}

TEST(Window, MinimumSizeIsAnsweredToTheSystemAndHoldsWhenResizedSmaller) {
  Session session;
  session.run(main_window(), nullptr, [](WindowRecord& record) {
    const double scale = scale_of(record.hwnd);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {100000, 100000};
    SendMessageW(record.hwnd, WM_GETMINMAXINFO, 0, LPARAM(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, std::lround(960 * scale));
    EXPECT_EQ(info.ptMinTrackSize.y, std::lround(640 * scale));
    EXPECT_EQ(info.ptMaxTrackSize.x, 100000) << "no maximum was set";

    // The system's own size limit, as a drag of an edge meets it.
    RECT drag{0, 0, 300, 200};
    SendMessageW(record.hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, LPARAM(&drag));
    SetWindowPos(record.hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    Session::pump();
    const RECT r = window_rect(record.hwnd);
    EXPECT_GE(r.right - r.left, std::lround(960 * scale));
    EXPECT_GE(r.bottom - r.top, std::lround(640 * scale));
  });
}

TEST(Window, HitTestAnswersEachBandAndCornerAndTheInside) {
  Session session;
  session.run(main_window(), nullptr, [](WindowRecord& record) {
    HWND hwnd = record.hwnd;
    const RECT r = window_rect(hwnd);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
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
      EXPECT_EQ(SendMessageW(child, WM_NCHITTEST, 0, MAKELPARAM(r.left + c.x, r.top + c.y)), c.code)
          << c.where;
    }
    // Maximised, the window has no edges to drag.
    backend::maximize(record.id);
    Session::pump();
    ASSERT_TRUE(IsZoomed(hwnd));
    const RECT m = window_rect(hwnd);
    EXPECT_EQ(hit(hwnd, 0, 0), HTCLIENT);
    EXPECT_EQ(hit(hwnd, (m.right - m.left) / 2, 0), HTCLIENT);
    EXPECT_EQ(ChildWindowFromPointEx(hwnd, POINT{(m.right - m.left) / 2, 0}, CWP_SKIPINVISIBLE),
              record.webview_parent);
  });
}

TEST(Window, HitTestGeometry) {
  // Window 100 × 60 with 8-pixel bands.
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
    EXPECT_EQ(hit_test(c.x, c.y, 100, 60, 8), c.code) << "(" << c.x << ", " << c.y << ")";
  }
  // Without bands every point inside is the client area.
  EXPECT_EQ(hit_test(0, 0, 100, 60, 0), HTCLIENT);
  EXPECT_EQ(hit_test(99, 59, 100, 60, 0), HTCLIENT);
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

// Whether the press starts the system's caption move, with the primary button as `held` says
// when the page asks and as `still_held` says when the posted press is dispatched.
int caption_moves(bool held, bool still_held) {
  int moves = 0;
  Session session;
  session.run(main_window(), nullptr, [&](WindowRecord& record) {
    SetWindowSubclass(record.hwnd, count_caption_moves, 1, DWORD_PTR(&moves));
    const RECT r = window_rect(record.hwnd);
    SetCursorPos(r.left + 200, r.top + 16);
    if (held) send_button(MOUSEEVENTF_LEFTDOWN);
    EXPECT_EQ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0, held);
    backend::start_dragging(record.id);
    EXPECT_EQ(record.drag_posted, held) << "the caption press was not posted as asked";
    if (held && !still_held) send_button(MOUSEEVENTF_LEFTUP);  // the press ends in the queue
    Session::pump();
    if (held && still_held) send_button(MOUSEEVENTF_LEFTUP);
    EXPECT_FALSE(record.drag_posted);
    RemoveWindowSubclass(record.hwnd, count_caption_moves, 1);
  });
  return moves;
}

TEST(Window, StartDraggingHandsAHeldPressToTheSystemsCaptionMove) {
  EXPECT_EQ(caption_moves(true, true), 1);
}

// A quick click: the button is already up when the page asks for the drag.
TEST(Window, StartDraggingAfterTheButtonIsUpStartsNoMove) {
  EXPECT_EQ(caption_moves(false, false), 0);
}

// The button goes up after the request but before the posted press is dispatched.
TEST(Window, StartDraggingWhoseButtonIsUpByDispatchStartsNoMove) {
  EXPECT_EQ(caption_moves(true, false), 0);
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
