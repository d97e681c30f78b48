// The delivery rule of window requests, the maximised flag, and requests for windows that are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixtures.hpp"

namespace {

using trellis::Builder;
using trellis::RuntimeError;
using trellis::WebviewWindow;
using trellis::testing::TestApp;
using trellis::testing::WindowProbe;

// The display text when posting a request to the loop is refused.
constexpr const char* kNotSent = "runtime error: failed to send message to the webview";
// The display text when a request was posted but its answer never came back.
constexpr const char* kNoAnswer = "runtime error: failed to receive message from webview";

// One window request under test. call sends it through the window handle, and done checks the
// probed window state to tell whether the loop has carried it out.
struct Request {
  const char* name;
  std::function<trellis::Result<void, RuntimeError>(const WebviewWindow&)> call;
  std::function<bool(const WindowProbe&)> done;
};

// A function-local static, so the table is built once, on first use.
const std::vector<Request>& requests() {
  static const std::vector<Request> all = {
      {"minimize", [](const WebviewWindow& w) { return w.minimize(); },
       [](const WindowProbe& p) { return p.minimized; }},
      {"maximize", [](const WebviewWindow& w) { return w.maximize(); },
       [](const WindowProbe& p) { return p.maximized; }},
      {"start_dragging", [](const WebviewWindow& w) { return w.start_dragging(); },
       [](const WindowProbe& p) { return p.drag_requests == 1; }},
  };
  return all;
}

// A fixture holding a started app and its "main" window handle. The members are declared in this
// order because main is read from app.
class Delivery : public ::testing::Test {
 protected:
  TestApp app = fixtures::start(Builder(), fixtures::context());
  WebviewWindow main = *app.handle().get_webview_window("main");

  // Runs `f` on another thread while this one keeps the loop turning, until `f` is done.
  template <class F>
  auto off_loop(F f) {
    // std::launch::async forces a real thread. A deferred task would run inside get() on this
    // thread, where the loop is not being pumped.
    auto result = std::async(std::launch::async, std::move(f));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond and pumps between polls. A request made from the other thread only
    // completes when this thread turns the loop.
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      app.pump();
      // Once ten seconds have passed, each further poll marks the test failed; the wait itself
      // goes on.
      if (std::chrono::steady_clock::now() > give_up) ADD_FAILURE() << "the other thread hangs";
    }
    return result.get();
  }
};

// Each request gets a fresh app so that one request's effect cannot satisfy the next request's
// check.
TEST(DeliveryRule, OnTheLoopThreadARequestIsCarriedOutBeforeItReturns) {
  for (const auto& request : requests()) {
    SCOPED_TRACE(request.name);
    auto fresh = fixtures::start(Builder(), fixtures::context());
    auto window = *fresh.handle().get_webview_window("main");
    EXPECT_TRUE(request.call(window).ok());
    EXPECT_TRUE(request.done(fresh.window("main")));
  }
}

TEST(DeliveryRule, FromAnotherThreadARequestIsPostedAndCarriedOutByTheLoop) {
  for (const auto& request : requests()) {
    SCOPED_TRACE(request.name);
    auto fresh = fixtures::start(Builder(), fixtures::context());
    auto window = *fresh.handle().get_webview_window("main");
    // get() waits for the call to return before checking. The call has finished on another thread
    // while the loop has not yet turned.
    auto result = std::async(std::launch::async, [&] { return request.call(window); }).get();
    EXPECT_TRUE(result.ok());
    // The request has only been posted; nothing changes until the loop is pumped.
    EXPECT_FALSE(request.done(fresh.window("main")));
    fresh.pump();
    EXPECT_TRUE(request.done(fresh.window("main")));
  }
}

// close is the exception to the rule above: even on the loop thread it returns before anything
// happens, and the window goes away only on the next pump.
TEST_F(Delivery, CloseIsAlwaysPostedEvenOnTheLoopThread) {
  EXPECT_TRUE(main.close().ok());
  EXPECT_TRUE(app.window("main").exists);
  EXPECT_FALSE(app.exit_code().has_value());
  app.pump();
  EXPECT_FALSE(app.window("main").exists);
  // It was the only window: the loop is told to exit with 0.
  EXPECT_EQ(app.exit_code(), 0);
}

// While posts are refused, close on the loop thread, every request from another thread and a
// cross-thread query all fail with kNotSent. The pump afterwards shows that none of them changed
// the window.
TEST_F(Delivery, ARefusedPostFailsAsNotDeliveredAndChangesNothing) {
  app.refuse_posts();
  auto closed = main.close();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().display(), kNotSent);
  // The length check pins the whole text at 52 characters, so nothing can be appended to it.
  EXPECT_EQ(closed.error().display().size(), 52u);
  for (const auto& request : requests()) {
    SCOPED_TRACE(request.name);
    auto result = std::async(std::launch::async, [&] { return request.call(main); }).get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), kNotSent);
  }
  // A query from another thread must be posted too, so it fails the same way.
  auto query = std::async(std::launch::async, [&] { return main.is_maximized(); }).get();
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().display(), kNotSent);
  app.pump();
  const auto probe = app.window("main");
  EXPECT_TRUE(probe.exists);
  EXPECT_FALSE(probe.minimized);
  EXPECT_FALSE(probe.maximized);
  EXPECT_EQ(probe.drag_requests, 0);
}

// On the loop thread the flag changes at once, in both directions. The window manager's late
// reports, which arrive with the pump, do not bring back the maximised state.
TEST_F(Delivery, MaximiseSetsTheFlagBeforeTheWindowManagerConfirms) {
  ASSERT_TRUE(main.maximize().ok());
  EXPECT_TRUE(app.maximized_flag("main"));
  EXPECT_EQ(main.is_maximized().value(), true);
  ASSERT_TRUE(main.unmaximize().ok());
  EXPECT_EQ(main.is_maximized().value(), false);
  app.pump();  // the window manager's reports of both changes arrive late
  EXPECT_EQ(main.is_maximized().value(), false);
}

// A report saying "not maximised" that arrives while a maximise is pending is ignored, both
// immediately and after the pump.
TEST_F(Delivery, AStaleStateReportDoesNotUndoAMaximiseUnderWay) {
  ASSERT_TRUE(main.maximize().ok());
  app.report_window_state("main", false, false);  // e.g. a focus change, sent before the confirm
  EXPECT_EQ(main.is_maximized().value(), true);
  app.pump();
  EXPECT_EQ(main.is_maximized().value(), true);
}

// When the window manager itself changes the state, the flag follows directly, with no request
// involved.
TEST_F(Delivery, TheFlagFollowsTheWindowManager) {
  app.wm_set_maximized("main", true);
  EXPECT_EQ(main.is_maximized().value(), true);
  app.wm_set_maximized("main", false);
  EXPECT_EQ(main.is_maximized().value(), false);
}

TEST_F(Delivery, AQueryFromAnotherThreadIsAnsweredByTheLoop) {
  ASSERT_TRUE(main.maximize().ok());
  // The query is made from another thread, and off_loop keeps the loop turning until that query
  // gets its answer.
  auto answer = off_loop([&] { return main.is_maximized(); });
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value());
}

TEST_F(Delivery, AQueryWhoseRequestIsDroppedUnrunGetsNoAnswer) {
  // The query is started without off_loop, so only discard_queued runs on this thread while it
  // waits.
  auto query = std::async(std::launch::async, [&] { return main.is_maximized(); });
  // Let the query reach the queue, then end the loop's work without running it.
  while (query.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // Called repeatedly until the query returns. Whenever the request reaches the queue, it is
    // dropped before anything runs it, and the query then fails instead of hanging.
    app.discard_queued();
  }
  auto answer = query.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().display(), kNoAnswer);
  // 53 characters, so the text is exactly kNoAnswer.
  EXPECT_EQ(answer.error().display().size(), 53u);
}

// The requests still succeed because the loop still takes posts, but there is no window left for
// them to act on. The query is posted, handled by the pump, and gets no answer.
TEST_F(Delivery, RequestsForAWindowThatIsGoneChangeNothingAndTheQueryIsUnanswered) {
  app.destroy_window("main");
  // The loop has been told to exit but has not ended: it still takes requests.
  EXPECT_EQ(app.exit_code(), 0);
  for (const auto& request : requests()) {
    SCOPED_TRACE(request.name);
    EXPECT_TRUE(request.call(main).ok());
    EXPECT_FALSE(request.done(app.window("main")));
  }
  EXPECT_TRUE(main.close().ok());
  app.pump();
  auto query = main.is_maximized();
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().display(), kNoAnswer);
}

// A close request from the window manager takes effect without a pump, unlike
// WebviewWindow::close.
TEST_F(Delivery, TheWindowManagersCloseRequestDestroysTheWindowAndEndsTheLoop) {
  app.request_close("main");
  EXPECT_FALSE(app.window("main").exists);
  EXPECT_EQ(app.exit_code(), 0);
}

// With another window still open, closing one window sets no exit code, and the app then lists one
// window.
TEST(DeliveryRule, ClosingOneOfTwoWindowsKeepsTheLoop) {
  auto two = fixtures::start(Builder(),
                             fixtures::context({}, {fixtures::window("a"), fixtures::window("b")}));
  ASSERT_TRUE(two.handle().get_webview_window("a")->close().ok());
  two.pump();
  EXPECT_FALSE(two.window("a").exists);
  EXPECT_TRUE(two.window("b").exists);
  EXPECT_FALSE(two.exit_code().has_value());
  EXPECT_EQ(two.handle().webview_windows().size(), 1u);
}

}  // namespace
