// The window-command dispatcher and the window commands on the in-memory platform: which names it
// claims, what each command does to the calling window, and the answer the page gets.
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "definition/application.hpp"
#include "null/testing.hpp"
#include "quillet/service_origin.hpp"
#include "trellis/app.hpp"
#include "window_commands.hpp"

namespace {

using namespace std::chrono_literals;
using trellis::Json;
using trellis::testing::ReplyProbe;
using trellis::testing::TestApp;

constexpr std::string_view kLocalPage = "trellis://localhost/index.html";
const std::string kSendFailure = "runtime error: failed to send message to the webview";
const std::string kReceiveFailure = "runtime error: failed to receive message from webview";

// The program's application (its real context and its handler) on the in-memory platform; the
// test's thread is the event-loop thread.
class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    trellis::Builder builder;
    builder.invoke_handler(quillet::dispatch_window_command);
    auto started = TestApp::start(std::move(builder),
                                  quillet::build_application_context(quillet::AssetTable{}));
    ASSERT_TRUE(started.ok()) << started.error().message;
    app_.emplace(std::move(started).value());
  }

  TestApp& app() { return *app_; }
  trellis::testing::WindowProbe main_window() { return app_->window("main"); }

  // Hands the handler one call from web view `webview` as the bridge does: the bridge keeps a
  // copy of the reply channel while the handler runs. Returns the handler's result; `kept` is
  // the bridge's copy, still held.
  struct Handled {
    bool claimed;
    std::shared_ptr<ReplyProbe> probe;
    std::optional<trellis::InvokeResolver> kept;
  };
  Handled handle(std::string_view command, std::string_view webview = "main",
                 Json payload = Json::object()) {
    auto [invoke, probe] = app_->make_invoke(webview, command, std::move(payload));
    std::optional<trellis::InvokeResolver> kept = invoke.resolver;
    const bool claimed = quillet::dispatch_window_command(std::move(invoke));
    return {claimed, probe, std::move(kept)};
  }

  std::optional<TestApp> app_;
};

class DeclinedNames : public Dispatcher, public testing::WithParamInterface<std::string> {};

TEST_P(DeclinedNames, AreNotClaimedAnsweredOrCarriedOut) {
  const std::string& name = GetParam();
  const auto before = main_window();
  Handled h = handle(name);
  EXPECT_FALSE(h.claimed) << name;
  EXPECT_EQ(h.probe->answers(), 0) << "the bridge answers a declined call, not the handler";
  EXPECT_FALSE(h.kept->answered());
  app().pump();
  const auto after = main_window();
  EXPECT_EQ(after.exists, before.exists);
  EXPECT_EQ(after.minimized, before.minimized);
  EXPECT_EQ(after.maximized, before.maximized);
  EXPECT_EQ(after.drag_requests, before.drag_requests);
  // The handler has let go of the call: once the bridge drops its copy the responder goes too.
  h.kept.reset();
  EXPECT_EQ(h.probe->answers(), 1);
  EXPECT_EQ(h.probe->value(), Json("Command " + name + " was not answered"));
}

INSTANTIATE_TEST_SUITE_P(NearMisses, DeclinedNames,
                         testing::Values(
                             // letter case
                             "Desktop_win_close", "DESKTOP_WIN_MINIMIZE", "desktop_win_Start_drag",
                             "desktop_win_toggle_Maximize",
                             // a space before or after
                             " desktop_win_close", "desktop_win_minimize ",
                             " desktop_win_start_drag", "desktop_win_toggle_maximize ",
                             // one more character, or a NUL behind the name
                             "desktop_win_close_", "desktop_win_closex",
                             std::string("desktop_win_close\0", 18),
                             // the same lengths as the four, other bytes
                             "desktop_win_closf", "desktop_win_minimise", "desktop_win_start_drug",
                             "desktop_win_toggle_maximise", "xesktop_win_close",
                             // the lengths between and beyond the four
                             "desktop_win_", "", "desktop_win_minimize_",
                             "desktop_win_toggle_maximizee", "desktop_win_toggle_maximize_window",
                             // the platform's names for the same operations
                             "minimize", "plugin:window|minimize", "close"));

TEST_F(Dispatcher, MinimizeMinimizesBeforeReplyingNull) {
  Handled h = handle("desktop_win_minimize");
  EXPECT_TRUE(h.claimed);
  EXPECT_TRUE(main_window().minimized) << "carried out before the handler returned";
  EXPECT_EQ(h.probe->answers(), 1);
  EXPECT_TRUE(h.probe->ok());
  EXPECT_EQ(h.probe->value(), Json(nullptr));
  h.kept.reset();
  EXPECT_EQ(h.probe->answers(), 1) << "answered exactly once";
}

TEST_F(Dispatcher, ToggleMaximizesThenRestoresReadingTheStateTheFirstLeft) {
  ASSERT_FALSE(app().maximized_flag("main"));
  Handled first = handle("desktop_win_toggle_maximize");
  EXPECT_TRUE(first.claimed);
  EXPECT_EQ(first.probe->value(), Json(nullptr));
  EXPECT_TRUE(app().maximized_flag("main"));
  // No loop turn in between: the second toggle reads what the first one set.
  Handled second = handle("desktop_win_toggle_maximize");
  EXPECT_EQ(second.probe->value(), Json(nullptr));
  EXPECT_FALSE(app().maximized_flag("main"));
  app().pump();
  EXPECT_FALSE(main_window().maximized);
}

TEST_F(Dispatcher, ToggleRestoresAWindowTheWindowManagerMaximized) {
  app().wm_set_maximized("main", true);
  app().pump();
  ASSERT_TRUE(app().maximized_flag("main"));
  Handled h = handle("desktop_win_toggle_maximize");
  EXPECT_EQ(h.probe->value(), Json(nullptr));
  app().pump();
  EXPECT_FALSE(main_window().maximized);
}

TEST_F(Dispatcher, StartDragAsksForOneDragAndRepliesNull) {
  Handled h = handle("desktop_win_start_drag");
  EXPECT_TRUE(h.claimed);
  EXPECT_EQ(main_window().drag_requests, 1);
  EXPECT_EQ(h.probe->value(), Json(nullptr));
}

TEST_F(Dispatcher, CloseRepliesNullWhileTheWindowStillExistsThenTheLoopEnds) {
  Handled h = handle("desktop_win_close");
  EXPECT_TRUE(h.claimed);
  EXPECT_EQ(h.probe->answers(), 1);
  EXPECT_EQ(h.probe->value(), Json(nullptr));
  EXPECT_TRUE(main_window().exists) << "the close is carried out after the reply";
  app().pump();
  EXPECT_FALSE(main_window().exists);
  EXPECT_EQ(app().exit_code(), std::optional<int>(0));
}

TEST_F(Dispatcher, CloseRefusedByTheLoopFailsAndLeavesTheWindow) {
  app().refuse_posts();
  Handled h = handle("desktop_win_close");
  EXPECT_TRUE(h.claimed);
  EXPECT_FALSE(h.probe->ok());
  EXPECT_EQ(h.probe->value(), Json(kSendFailure));
  app().refuse_posts(false);
  app().pump();
  EXPECT_TRUE(main_window().exists);
  EXPECT_EQ(app().exit_code(), std::nullopt);
}

TEST_F(Dispatcher, ArgumentsPlayNoPart) {
  Handled h = handle("desktop_win_minimize", "main",
                     Json{{"window", "other"}, {"label", "elsewhere"}, {"x", 1}});
  EXPECT_TRUE(h.claimed);
  EXPECT_EQ(h.probe->value(), Json(nullptr));
  EXPECT_TRUE(main_window().minimized);
}

class EachCommand : public Dispatcher, public testing::WithParamInterface<const char*> {};

TEST_P(EachCommand, WindowWithAWebviewUnderAnotherLabelIsRefusedAndLeftAlone) {
  ASSERT_TRUE(app().add_webview("main", "sidebar").ok());
  const auto before = main_window();
  Handled h = handle(GetParam());
  EXPECT_TRUE(h.claimed);
  EXPECT_EQ(h.probe->answers(), 1);
  EXPECT_FALSE(h.probe->ok());
  EXPECT_EQ(h.probe->value(), Json("current webview is not a WebviewWindow"));
  app().pump();
  const auto after = main_window();
  EXPECT_TRUE(after.exists);
  EXPECT_EQ(after.minimized, before.minimized);
  EXPECT_EQ(after.maximized, before.maximized);
  EXPECT_EQ(after.drag_requests, before.drag_requests);
  EXPECT_FALSE(app().maximized_flag("main"));
}

TEST_P(EachCommand, FromTheLocalPageThroughTheBridgeAnsweredOnceWithNull) {
  auto probe = app().call("main", kLocalPage, GetParam());
  EXPECT_EQ(probe->answers(), 1);
  EXPECT_TRUE(probe->ok()) << probe->value().dump();
  EXPECT_EQ(probe->value(), Json(nullptr));
}

TEST_P(EachCommand, FromTheServiceOriginRefusedByTheGrantsBeforeTheHandler) {
  const auto before = main_window();
  auto probe = app().call("main", std::string(quillet::kServiceOrigin) + "/", GetParam());
  EXPECT_EQ(probe->answers(), 1);
  EXPECT_FALSE(probe->ok());
  EXPECT_EQ(probe->value(), Json("Command " + std::string(GetParam()) + " not allowed by ACL"));
  app().pump();
  const auto after = main_window();
  EXPECT_TRUE(after.exists);
  EXPECT_EQ(after.minimized, before.minimized);
  EXPECT_EQ(after.maximized, before.maximized);
  EXPECT_EQ(after.drag_requests, before.drag_requests);
}

INSTANTIATE_TEST_SUITE_P(FourNames, EachCommand,
                         testing::Values("desktop_win_minimize", "desktop_win_toggle_maximize",
                                         "desktop_win_close", "desktop_win_start_drag"));

TEST_F(Dispatcher, OnceEntryIsTheSameHandler) {
  auto [claimed_call, claimed_probe] = app().make_invoke("main", "desktop_win_minimize");
  EXPECT_TRUE(quillet::dispatch_window_command_once(std::move(claimed_call)));
  EXPECT_EQ(claimed_probe->value(), Json(nullptr));
  EXPECT_TRUE(main_window().minimized);

  auto [declined_call, declined_probe] = app().make_invoke("main", "desktop_win_minimise");
  std::optional<trellis::InvokeResolver> kept = declined_call.resolver;
  EXPECT_FALSE(quillet::dispatch_window_command_once(std::move(declined_call)));
  EXPECT_EQ(declined_probe->answers(), 0);
}

// Runs the handler on a thread other than the event loop's, while this thread drives the loop
// until the call has been answered.
std::shared_ptr<ReplyProbe> handle_off_loop(TestApp& app, std::string_view command) {
  auto [invoke, probe] = app.make_invoke("main", command);
  std::thread caller(
      [call = std::move(invoke)]() mutable { quillet::dispatch_window_command(std::move(call)); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!probe->wait(1ms) && std::chrono::steady_clock::now() < deadline) app.pump();
  caller.join();
  return probe;
}

class RefusedOffTheLoop : public Dispatcher, public testing::WithParamInterface<const char*> {};

TEST_P(RefusedOffTheLoop, NotDeliveredIsTheSendFailure) {
  app().refuse_posts();
  auto probe = handle_off_loop(app(), GetParam());
  EXPECT_EQ(probe->answers(), 1);
  EXPECT_EQ(probe->value(), Json(kSendFailure));
  app().refuse_posts(false);
  EXPECT_EQ(app().pump(), 0u) << "a refused request is discarded, and nothing follows it";
  const auto window = main_window();
  EXPECT_TRUE(window.exists);
  EXPECT_FALSE(window.minimized);
  EXPECT_FALSE(window.maximized);
  EXPECT_EQ(window.drag_requests, 0);
}

INSTANTIATE_TEST_SUITE_P(FourNames, RefusedOffTheLoop,
                         testing::Values("desktop_win_minimize", "desktop_win_toggle_maximize",
                                         "desktop_win_close", "desktop_win_start_drag"));

TEST_F(Dispatcher, ToggleOffTheLoopMaximizesOnceTheLoopCarriesItOut) {
  auto probe = handle_off_loop(app(), "desktop_win_toggle_maximize");
  EXPECT_EQ(probe->value(), Json(nullptr));
  app().pump();
  EXPECT_TRUE(main_window().maximized);
}

// The commands on a window the platform no longer has: the handle was taken while the window
// existed, as the dispatcher takes it from the call. (It was the only window, so the loop is
// ending and a close would be refused; see CloseRefusedByTheLoopFailsAndLeavesTheWindow.)
class GoneWindow : public Dispatcher {
 protected:
  trellis::WebviewWindow take_then_destroy() {
    auto window = app().handle().get_webview_window("main");
    EXPECT_TRUE(window.has_value());
    app().destroy_window("main");
    app().pump();
    return *window;
  }
};

TEST_F(GoneWindow, RequestsChangeNothingAndSucceed) {
  const auto window = take_then_destroy();
  const std::vector<std::pair<const char*, quillet::CommandReply (*)(quillet::AppWindow)>> commands{
      {"minimize", quillet::desktop_win_minimize}, {"start drag", quillet::desktop_win_start_drag}};
  for (const auto& [what, command] : commands) {
    EXPECT_TRUE(command(window).ok()) << what;
  }
  app().pump();
  EXPECT_FALSE(main_window().exists);
  EXPECT_EQ(main_window().drag_requests, 0);
}

// Had the toggle gone on after its failed query, the discarded maximise would have answered
// success instead.
TEST_F(GoneWindow, ToggleFailsWithNoAnswer) {
  auto reply = quillet::desktop_win_toggle_maximize(take_then_destroy());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), kReceiveFailure);
}

}  // namespace
