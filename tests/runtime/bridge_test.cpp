// The command bridge: admission before anything runs, routing, answers exactly once, and the
// window argument of a command.
#include <gtest/gtest.h>

#include <quillet/service_origin.hpp>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"
#include "runtime/runtime.hpp"
#include "trellis/call_limit.hpp"

namespace {

using trellis::Builder;
using trellis::Json;
using trellis::testing::TestApp;

// The four commands the program's own handler claims. The order matters: the first test compares
// the handler log to this vector element by element, so it must match the order in which the loop
// calls them.
const std::vector<std::string> kProgramCommands = {"desktop_win_minimize",
                                                   "desktop_win_toggle_maximize",
                                                   "desktop_win_close", "desktop_win_start_drag"};

// Ten keys the service origin must be refused. It covers the four program commands and six
// window-plugin controls, and is kept sorted only for reading.
const std::vector<std::string> kWindowControls = {
    "desktop_win_close",           "desktop_win_minimize",         "desktop_win_start_drag",
    "desktop_win_toggle_maximize", "plugin:window|close",          "plugin:window|maximize",
    "plugin:window|minimize",      "plugin:window|start_dragging", "plugin:window|toggle_maximize",
    "plugin:window|unmaximize"};

// Appends `rest` to the service origin as given. An empty `rest` yields the bare origin with no
// slash, which the refusal test uses as one of its URLs.
std::string service(std::string_view rest = "/") {
  return std::string(quillet::kServiceOrigin) + std::string(rest);
}

// The exact text the bridge is expected to answer with when the table admits no call for `key`.
// Tests compare whole values, so any change in wording breaks them all.
std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

// Each test gets a fresh app with the program's context and a handler that claims only
// `kProgramCommands`, recording each claimed call in `log`. `log` is declared before `app` because
// members are initialized in declaration order and the lambda takes `&log` while `app` is built.
class ProgramContext : public ::testing::Test {
 protected:
  fixtures::HandlerLog log;
  TestApp app = [this] {
    Builder builder;
    builder.invoke_handler(fixtures::claiming(kProgramCommands, &log));
    return fixtures::start(std::move(builder), fixtures::quillet_context());
  }();
};

// Each command is expected to be answered once, successfully, with a null value. Every one of them
// must also reach the handler.
TEST_F(ProgramContext, TheLocalPageInWindowMainMayCallTheFourCommands) {
  for (const auto& name : kProgramCommands) {
    SCOPED_TRACE(name);
    auto reply = app.call("main", fixtures::kLocalPage, name);
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_TRUE(reply->ok());
    EXPECT_EQ(reply->value(), nullptr);
  }
  EXPECT_EQ(log.calls, kProgramCommands);
}

// The refusal must not depend on what follows the origin: root, empty path, deep path with query
// and fragment, or a query that names the desktop app. It must also not depend on which of the ten
// controls is asked for.
TEST_F(ProgramContext, TheServiceOriginIsRefusedTheTenWindowControlsWhateverItsPath) {
  for (const std::string& url : {service("/"), service(""), service("/app/deep?x=1#frag"),
                                 service("/?app=desktop&embed=1")}) {
    for (const auto& key : kWindowControls) {
      SCOPED_TRACE(url + " " + key);
      auto reply = app.call("main", url, key);
      EXPECT_EQ(reply->answers(), 1);
      EXPECT_FALSE(reply->ok());
      EXPECT_EQ(reply->value(), refusal(key));
    }
  }
  // Nothing reached the handler, and the window was left as it was: not minimized and not closed.
  EXPECT_TRUE(log.calls.empty());
  EXPECT_FALSE(app.window("main").minimized);
  EXPECT_TRUE(app.window("main").exists);
}

// Refusing the controls must leave the service origin's other grants in place: a query, an event
// subscription, and the internal maximize toggle, whose effect is checked on the window's flag.
TEST_F(ProgramContext, TheServiceOriginKeepsTheQueriesAndEvents) {
  auto maximized = app.call("main", service("/app"), "plugin:window|is_maximized");
  EXPECT_TRUE(maximized->ok());
  EXPECT_EQ(maximized->value(), false);
  auto listen = app.call("main", service("/app"), "plugin:event|listen",
                         R"({"event":"trellis://resize","target":{"kind":"Any"},"handler":4})");
  EXPECT_TRUE(listen->ok());
  // A successful listen is expected to answer with an unsigned number rather than null or an
  // object.
  EXPECT_TRUE(listen->value().is_number_unsigned());
  auto toggle = app.call("main", service("/app"), "plugin:window|internal_toggle_maximize");
  EXPECT_TRUE(toggle->ok());
  EXPECT_TRUE(app.maximized_flag("main"));
}

// Both loopback spellings on port 1420 are admitted, whatever their path, query or fragment. Each
// call reaches the handler, hence two log entries.
TEST_F(ProgramContext, DevelopmentOriginsOnPort1420MayCallTheCommands) {
  for (const char* url : {"http://127.0.0.1:1420/", "http://localhost:1420/src/page?x#y"}) {
    SCOPED_TRACE(url);
    auto reply = app.call("main", url, "desktop_win_start_drag");
    EXPECT_TRUE(reply->ok());
  }
  EXPECT_EQ(log.calls.size(), 2u);
}

// Each URL differs from an admitted one in a single part: port, scheme, a longer host, a user
// part, host case, an about: document, empty or unparsable text, or the local origin appearing
// only in a query. Every one must get the refusal.
TEST_F(ProgramContext, PagesThatOnlyLookLocalAreRemote) {
  for (const char* url :
       {"http://127.0.0.1:1421/", "https://127.0.0.1:1420/", "trellis://localhost.evil.example/",
        "trellis://localhost:8080/index.html", "trellis://user@localhost/index.html",
        "trellis://LOCALHOST/index.html", "about:blank", "about:srcdoc", "", "not a url",
        "https://evil.example/?origin=trellis://localhost"}) {
    SCOPED_TRACE(url);
    auto reply = app.call("main", url, "desktop_win_minimize");
    EXPECT_EQ(reply->value(), refusal("desktop_win_minimize"));
  }
  EXPECT_TRUE(log.calls.empty());
}

// A sandboxed frame (or a data: document) has an opaque origin: loaded from the application's own
// URL it is not the local page, and loaded from a granted URL it fits no grant.
TEST_F(ProgramContext, DocumentsOfAnOpaqueOriginAreNobodysWhateverTheirURL) {
  // Names the positional flag of `app.call` that marks the calling document as having an opaque
  // origin.
  constexpr bool kOpaque = true;
  const std::string listen = R"({"event":"trellis://resize","target":{"kind":"Any"},"handler":4})";
  struct Case {
    std::string url;
    std::string key;
    std::string payload = "{}";
  };
  // Every case is first called as opaque and must be refused. Except for the data: URL, it is then
  // called again with its own origin, where it must succeed as its URL allows.
  for (const Case& c : {Case{fixtures::kLocalPage, "desktop_win_minimize"},
                        Case{fixtures::kLocalPage, "plugin:window|is_maximized"},
                        Case{"http://127.0.0.1:1420/", "desktop_win_start_drag"},
                        Case{"http://localhost:1420/src/page", "plugin:window|is_maximized"},
                        Case{service("/app"), "plugin:window|is_maximized"},
                        Case{service("/"), "plugin:event|listen", listen},
                        Case{"data:text/html,<p>", "plugin:window|is_maximized"}}) {
    SCOPED_TRACE(c.url + " " + c.key);
    auto refused = app.call("main", c.url, c.key, c.payload, {}, kOpaque);
    EXPECT_EQ(refused->answers(), 1);
    EXPECT_EQ(refused->value(), refusal(c.key));
    // The data: case is only tried opaque, so the loop moves on before the second call.
    if (c.url.starts_with("data:")) continue;
    // The same document with its own origin is judged by its URL as before.
    EXPECT_TRUE(app.call("main", c.url, c.key, c.payload, {}, !kOpaque)->ok());
  }
  // Only the two claimed commands reach the log, once each, from the non-opaque calls. The plugin
  // queries and listen are not claimed by the handler, so they never appear in it.
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"desktop_win_minimize", "desktop_win_start_drag"}));
}

// The application's own page is the local page only as the web view's top document: a copy that a
// page frames, at any depth, fits no grant, while other pages in frames are judged by their URL.
TEST_F(ProgramContext, TheApplicationsOwnPageInAChildFrameIsNobodys) {
  constexpr bool kOpaque = true;
  constexpr bool kChildFrame = true;
  // The keys include claimed commands, a plugin query and an opener call. Each must be refused
  // when the local page sits in a child frame.
  for (const std::string key : {"desktop_win_minimize", "desktop_win_start_drag",
                                "plugin:window|is_maximized", "plugin:opener|open_url"}) {
    for (const char* url : {fixtures::kLocalPage, "trellis://localhost/index.html?embedded=1",
                            "trellis://localhost"}) {
      // The same payload, with a url field, goes with every key, so the refusal is expected
      // regardless of the arguments.
      SCOPED_TRACE(key + " " + url);
      auto framed = app.call("main", url, key, R"({"url":"https://example.invalid/"})", {},
                             !kOpaque, kChildFrame);
      EXPECT_EQ(framed->answers(), 1);
      EXPECT_EQ(framed->value(), refusal(key));
    }
  }
  // No framed call reached the handler.
  EXPECT_TRUE(log.calls.empty());
  // The service in its frame keeps its grants, and the top document its own.
  EXPECT_TRUE(
      app.call("main", service("/app"), "plugin:window|is_maximized", "{}", {}, !kOpaque, kChildFrame)
          ->ok());
  // After the framed calls, the top document is still the local page, and its call is the only one
  // logged.
  EXPECT_TRUE(app.call("main", fixtures::kLocalPage, "desktop_win_minimize")->ok());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"desktop_win_minimize"}));
}

// Ten spellings that must all count as the local page. They differ in path, a trailing slash,
// query, fragment, scheme case, an embedded tab, a leading space, and path segments that only look
// like another host.
TEST_F(ProgramContext, EveryFormOfTheApplicationsOwnOriginIsLocal) {
  // Whatever follows the origin, and whatever the URL parser cleans up before it, the page is the
  // local one: the short path for the engine's usual form and the full parse agree.
  for (const char* url :
       {"trellis://localhost/index.html", "trellis://localhost", "trellis://localhost/",
        "trellis://localhost?x=1", "trellis://localhost#top", "trellis://localhost/@evil.example",
        "trellis://localhost/..//evil.example/", "TRELLIS://localhost/index.html",
        "trellis://local\thost/index.html", " trellis://localhost/index.html"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(app.call("main", url, "desktop_win_minimize")->ok());
  }
  // All ten admitted calls reached the handler.
  EXPECT_EQ(log.calls.size(), 10u);
  // Each of these changes the host or the authority itself: user part, port, trailing dot, an
  // encoded or backslash separator, missing slashes, a longer host name. Each must be refused.
  for (const char* url :
       {"trellis://localhost@evil.example/", "trellis://localhost:0/", "trellis://localhost./",
        "trellis://localhost%2F/", "trellis://localhost\\evil.example/", "trellis:/localhost/",
        "trellis:localhost/", "trellis://localhostx/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(app.call("main", url, "desktop_win_minimize")->value(),
              refusal("desktop_win_minimize"));
  }
  // The count stays at ten, so none of the refused spellings reached the handler.
  EXPECT_EQ(log.calls.size(), 10u);
}

// Origin-looking fields in the arguments must be ignored. The caller is judged only by the
// document URL passed to `call`.
TEST_F(ProgramContext, APayloadThatClaimsAnotherOriginChangesNothing) {
  auto reply = app.call("main", service("/"), "desktop_win_minimize",
                        R"({"origin":"trellis://localhost","__frameUrl":"trellis://localhost/"})");
  EXPECT_EQ(reply->value(), refusal("desktop_win_minimize"));
  EXPECT_TRUE(log.calls.empty());
}

// Keys are compared byte for byte: a case change, leading or trailing spaces, a bare name, or a
// plugin command not in the table are all refused.
TEST_F(ProgramContext, KeysMatchExactly) {
  for (const char* key : {"Desktop_win_minimize", "desktop_win_minimize ", " desktop_win_minimize",
                          "close", "plugin:window|Close", "plugin:opener|open_path",
                          "plugin:window|set_title", "plugin:window|start_resize_dragging"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(app.call("main", fixtures::kLocalPage, key)->value(), refusal(key));
  }
}

// The application's own origin has a scheme of its own on WebKitGTK and an https host on WebView2;
// either way only its own pages are local.
TEST(AppOrigin, OnlyPagesOfTheBackendsOwnOriginAreLocal) {
  // One table per origin form. Each case pairs a URL with whether `is_page_of_origin` must count
  // it as a page of that origin.
  struct Case {
    const char* url;
    bool local;
  };
  // In the https form, host case and the default port 443 still match. A different port, plain
  // http, credentials, a longer host, or the other origin's scheme do not.
  const struct {
    const char* origin;
    std::vector<Case> cases;
  } origins[] = {
      {"trellis://localhost",
       {{"trellis://localhost/index.html", true},
        {"trellis://localhost", true},
        {"trellis://localhost/deep/path?q#f", true},
        {"trellis://LOCALHOST/index.html", false},
        {"trellis://localhost:8080/index.html", false},
        {"trellis://user@localhost/", false},
        {"trellis://localhost.evil.example/", false},
        {"https://trellis.invalid/index.html", false}}},
      {"https://trellis.invalid",
       {{"https://trellis.invalid/index.html", true},
        {"https://trellis.invalid", true},
        {"https://TRELLIS.invalid/chrome.css?v=1#x", true},
        {"https://trellis.invalid:443/index.html", true},
        {"https://trellis.invalid:8443/index.html", false},
        {"http://trellis.invalid/index.html", false},
        {"https://user:pw@trellis.invalid/", false},
        {"https://trellis.invalid.evil.example/", false},
        {"https://evil.example/?u=https://trellis.invalid/", false},
        {"trellis://localhost/index.html", false},
        {"about:blank", false},
        {"", false}}},
  };
  // Calls the matching function directly, without the bridge, so only URL-against-origin matching
  // is tested here.
  for (const auto& origin : origins) {
    for (const Case& c : origin.cases) {
      SCOPED_TRACE(std::string(origin.origin) + " <- " + c.url);
      EXPECT_EQ(trellis::detail::is_page_of_origin(c.url, origin.origin), c.local);
    }
  }
}

// Renames the context's first window to "secondary" before starting. Calls from that window must
// then be refused every command, including plugin queries, and the handler must never run.
TEST(Bridge, AWindowWithAnotherLabelIsRefusedEveryCommand) {
  auto context = fixtures::quillet_context();
  context.configuration.app.windows.front().label = "secondary";
  fixtures::HandlerLog log;
  Builder builder;
  builder.invoke_handler(fixtures::claiming(kProgramCommands, &log));
  auto app = fixtures::start(std::move(builder), std::move(context));
  for (const char* key : {"desktop_win_minimize", "plugin:window|is_maximized",
                          "plugin:event|listen", "plugin:opener|open_url"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(app.call("secondary", fixtures::kLocalPage, key)->value(), refusal(key));
  }
  EXPECT_TRUE(log.calls.empty());
}

// The channel fetch command is admitted without an entry in the command table. It then fails only
// because channel id 9 has no data.
TEST(Bridge, TheChannelCommandIsAdmittedWithoutTheTable) {
  auto app = fixtures::start(Builder(), fixtures::quillet_context());
  auto reply = app.call("main", service("/"), "plugin:__TRELLIS_CHANNEL__|fetch", R"({"id":"9"})");
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->value(), "data not found for this channel");
}

// The handler stores the grants it was invoked with. The test then checks that the local page's
// call carried at least one grant and that every grant names the local origin.
TEST(Bridge, HandlersSeeTheGrantsThatAdmittedTheCall) {
  std::optional<std::vector<trellis::ResolvedGrant>> seen;
  Builder builder;
  builder.invoke_handler([&](trellis::Invoke invoke) {
    seen = invoke.acl;
    invoke.resolver.resolve(nullptr);
    return true;
  });
  auto app = fixtures::start(std::move(builder), fixtures::quillet_context());
  ASSERT_TRUE(app.call("main", fixtures::kLocalPage, "desktop_win_close")->ok());
  ASSERT_TRUE(seen.has_value());
  ASSERT_FALSE(seen->empty());
  for (const auto& grant : *seen) {
    EXPECT_TRUE(std::holds_alternative<trellis::LocalOrigin>(grant.origin));
  }
}

// --- routing and answers, with a small policy ---

fixtures::PolicyFixture routing_policy() {
  // A small table: the local page may call every listed name, and the menu plugin's manifest
  // allows its "new" command. The names cover each routing outcome exercised below.
  return {
      .local_commands = {"fifth_name", "throws", "throws_late", "silent", "later", "panics",
                         "window_of", "headers_of", "plugin:nothing|x", "plugin:window|nope", "plugin:menu|new",
                         "plugin:tester|echo", "plugin:tester|other", "plugin:bad"},
      .manifests = {{"core:menu", {{"allow-new", {"new"}}}}}};
}

// Handler names pick a behaviour. `threads` holds workers started by "later"; the destructor joins
// them so no worker outlives the fixture that owns the app.
struct Routing : ::testing::Test {
  std::vector<std::thread> threads;
  TestApp app = [this] {
    Builder builder;
    builder.plugin(std::make_unique<fixtures::RecordingPlugin>("tester", nullptr));
    // Returning true claims the call. Returning false, as at the end, declines it, and the bridge
    // then answers "not found".
    builder.invoke_handler([this](trellis::Invoke invoke) {
      const std::string& name = invoke.message.command;
      if (name == "throws") throw std::runtime_error("the handler broke");
      // Answers first and then throws. The test below expects the first answer to stand and the
      // exception to produce no second answer.
      if (name == "throws_late") {
        invoke.resolver.resolve("first");
        throw std::runtime_error("too late");
      }
      if (name == "silent") return true;  // claims the call but never answers
      // Echoes the parsed headers back as an object, so tests can see what the bridge handed the
      // handler.
      if (name == "headers_of") {
        Json seen = Json::object();
        for (const auto& [header, value] : invoke.message.headers) seen[header] = value;
        invoke.resolver.resolve(seen);
        return true;
      }
      if (name == "panics") trellis::panic("handler panicked");
      if (name == "later") {
        // The invoke is moved into the worker, which answers from another thread after the handler
        // has already returned true.
        threads.emplace_back([invoke = std::move(invoke)] { invoke.resolver.resolve(42); });
        return true;
      }
      if (name == "window_of") {
        // Builds the window argument the way a command parameter named "window" would be resolved.
        // It answers the window's label, or rejects with the error.
        auto window = trellis::WebviewWindow::from_command(
            trellis::CommandItem{std::nullopt, "window_of", "window", invoke.message, invoke.acl});
        if (window) {
          invoke.resolver.resolve(window.value().label());
        } else {
          invoke.resolver.reject(window.error());
        }
        return true;
      }
      return false;
    });
    return fixtures::start(std::move(builder), fixtures::context(routing_policy()));
  }();
  // Joins any workers left, so a "later" call is always answered before the app is destroyed.
  ~Routing() override {
    for (auto& t : threads) t.join();
  }
};

// The name is in the table, but the handler returns false for it, so the answer is "not found"
// rather than a refusal.
TEST_F(Routing, AnAdmittedNameTheHandlerDeclinesIsNotFound) {
  auto reply = app.call("main", fixtures::kLocalPage, "fifth_name");
  EXPECT_EQ(reply->answers(), 1);
  EXPECT_EQ(reply->value(), "Command fifth_name not found");
}

TEST_F(Routing, PluginCallsGoToThePluginNamedInTheKey) {
  struct Case {
    const char* key;
    bool ok;
    Json value;
  };
  // The cases distinguish failures: a missing command in an existing plugin, a plugin that does
  // not exist, a command the platform does not support, and a plugin key with no separator.
  const Case cases[] = {
      {"plugin:tester|echo", true, Json{{"a", 1}}},
      {"plugin:tester|other", false, "Command plugin:tester|other not found"},
      {"plugin:nothing|x", false, "plugin nothing not found"},
      {"plugin:window|nope", false, "Command plugin:window|nope not found"},
      {"plugin:menu|new", false, "new is not supported on this platform"},
      {"plugin:bad", false, "Command plugin:bad not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto reply = app.call("main", fixtures::kLocalPage, c.key, R"({"a":1})");
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_EQ(reply->ok(), c.ok);
    EXPECT_EQ(reply->value(), c.value);
  }
}

// Whether the handler throws before answering, answers and then throws, or claims the call and
// never answers, exactly one answer is expected.
TEST_F(Routing, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    const char* name;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"throws", false, "the handler broke"},
      {"throws_late", true, "first"},
      {"silent", false, "Command silent was not answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = app.call("main", fixtures::kLocalPage, c.name);
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_EQ(reply->ok(), c.ok);
    EXPECT_EQ(reply->value(), c.value);
  }
}

TEST_F(Routing, AnAnswerFromAnotherThreadReachesThePage) {
  auto reply = app.call("main", fixtures::kLocalPage, "later");
  // Waits up to ten seconds for the worker's answer. The threads are joined and cleared so the
  // destructor does not join them a second time.
  ASSERT_TRUE(reply->wait(std::chrono::seconds(10)));
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(reply->answers(), 1);
  EXPECT_EQ(reply->value(), 42);
}

// The panic must propagate out of `app.call` to the caller's catch rather than being turned into a
// rejected answer.
TEST_F(Routing, APanicInAHandlerIsNotSwallowed) {
  std::shared_ptr<trellis::testing::ReplyProbe> reply;
  auto panicked =
      trellis::catch_panic([&] { reply = app.call("main", fixtures::kLocalPage, "panics"); });
  ASSERT_TRUE(panicked.has_value());
  EXPECT_EQ(panicked->message, "handler panicked");
}

TEST_F(Routing, BadArgumentsAreRejectedWithWhatIsWrong) {
  struct Case {
    const char* name;
    std::string payload;
    Json value;
  };
  // Unparsable text, trailing text after a value, and 200 nested arrays are each rejected with
  // their own message.
  const Case cases[] = {
      {"not json", "{", "invalid arguments: not a JSON value"},
      {"trailing", "{} x", "invalid arguments: not a JSON value"},
      {"too deep", std::string(200, '[') + std::string(200, ']'),
       "invalid arguments: nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:tester|echo", c.payload);
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->value(), c.value);
  }
  // One hundred levels is under the 128-level limit, so it is echoed back unchanged.
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  auto deep_ok = app.call("main", fixtures::kLocalPage, "plugin:tester|echo", nested);
  EXPECT_TRUE(deep_ok->ok());
  EXPECT_EQ(deep_ok->value(), Json::parse(nested));
  // Brackets inside strings are text, not nesting.
  const Json bracketed = {{"s", std::string(500, '[') + "\"\\" + std::string(500, '{')}};
  auto in_string = app.call("main", fixtures::kLocalPage, "plugin:tester|echo", bracketed.dump());
  EXPECT_EQ(in_string->value(), bracketed);
  // An empty payload counts as an empty object, not as a parse error.
  auto empty = app.call("main", fixtures::kLocalPage, "plugin:tester|echo", "");
  EXPECT_EQ(empty->value(), Json::object());
}

// Headers are parsed once the call is admitted, with the payload's depth limit: half a million
// open brackets (which a frame can post on Windows) are refused instead of exhausting the stack.
TEST_F(Routing, HeadersNestedDeeperThanAPayloadMayBeAreRefused) {
  struct Case {
    const char* name;
    std::string headers;
    bool ok;
  };
  // `{"a":` plus n brackets gives n+1 levels, counting the object itself. So 128 brackets make 129
  // levels and are refused, while 127 make exactly 128 and are accepted. The half-million case is
  // never closed and must be refused for depth.
  const Case cases[] = {
      {"half a million levels", R"({"a":)" + std::string(500000, '['), false},
      {"one level above the limit",
       R"({"a":)" + std::string(128, '[') + std::string(128, ']') + "}", false},
      {"at the limit", R"({"a":)" + std::string(127, '[') + std::string(127, ']') + "}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = app.call("main", fixtures::kLocalPage, "headers_of", "{}", c.headers);
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_EQ(reply->ok(), c.ok) << reply->value().dump();
    if (!c.ok) {
      EXPECT_EQ(reply->value(), "invalid headers: nested deeper than 128 levels");
    }
  }
}

TEST_F(Routing, ACallAboveTheSizeLimitIsRefusedWithoutBeingRead) {
  // The limit counts the command, the arguments and the headers together.
  const std::string key = "plugin:tester|echo";
  const std::size_t limit = trellis::kMaxCallBytes;
  // `text_of(n)` yields exactly n bytes: a JSON string of n-2 letters plus its two quotes. The key
  // "plugin:tester|echo" is 18 bytes, so `text_of(limit - 18)` brings the call to exactly the
  // limit.
  const auto text_of = [](std::size_t size) { return Json(std::string(size - 2, 'x')).dump(); };
  struct Case {
    const char* name;
    std::string payload;
    std::string headers;
    bool ok;
  };
  // The third case is `text_of(limit - 24)` plus the 7-byte headers `{"h":1}` plus the 18-byte
  // key, which comes to limit + 1. The fourth case's unparsable text alone is the limit, which the
  // key then exceeds.
  const Case cases[] = {
      {"arguments up to the limit", text_of(limit - key.size()), "", true},
      {"arguments one byte above it", text_of(limit - key.size() + 1), "", false},
      {"headers that take it above", text_of(limit - key.size() - 6), R"({"h":1})", false},
      {"text that is no JSON, above it", std::string(limit, '{'), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = app.call("main", fixtures::kLocalPage, key, c.payload, c.headers);
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_EQ(reply->ok(), c.ok);
    // Compared without printing: a failure would show a megabyte of text.
    EXPECT_TRUE(reply->value() ==
                (c.ok ? Json::parse(c.payload) : Json(trellis::kCallTooLargeError)));
  }
  // A page that may not call the command is refused the same way, before its grants are looked at.
  auto remote = app.call("main", "https://evil.example/", key, text_of(limit));
  // A remote page sending an oversized call gets the size error rather than the ACL refusal, so
  // size is checked before admission.
  EXPECT_EQ(remote->value(), trellis::kCallTooLargeError);
  EXPECT_EQ(trellis::kCallTooLargeError,
            "invalid arguments: the call carries more than 1048576 bytes, the most one call may "
            "carry");
}

// A refused call answers with the refusal even when its arguments and headers are both broken,
// since neither is parsed.
TEST_F(Routing, ARefusedCallIsNotReadAndAnAdmittedOneGetsItsHeaders) {
  // Neither the arguments nor the headers of a refused call are parsed: broken JSON in either
  // still gets the refusal, not a parse error.
  auto refused = app.call("main", "https://evil.example/", "headers_of", "{", "{");
  EXPECT_EQ(refused->value(), "Command headers_of not allowed by ACL");
  struct Case {
    const char* headers;
    Json seen;
  };
  // Header values reach the handler as strings, so 1 becomes "1". Headers that are an array,
  // broken, or empty are seen as an empty object rather than failing the call.
  const Case cases[] = {
      {"", Json::object()},
      {R"({"Trellis-Channel-Id":"7","n":1})", Json{{"Trellis-Channel-Id", "7"}, {"n", "1"}}},
      {"[1,2]", Json::object()},
      {"{", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    auto reply = app.call("main", fixtures::kLocalPage, "headers_of", "{}", c.headers);
    EXPECT_EQ(reply->value(), c.seen);
  }
}

// The main window's own webview resolves to "main". Once a second webview "side" is added to it,
// both webviews are refused the window argument.
TEST_F(Routing, TheWindowArgumentNeedsTheWindowsOnlyKindOfWebview) {
  EXPECT_EQ(app.call("main", fixtures::kLocalPage, "window_of")->value(), "main");
  ASSERT_TRUE(app.add_webview("main", "side").ok());
  for (const char* caller : {"main", "side"}) {
    SCOPED_TRACE(caller);
    auto reply = app.call(caller, fixtures::kLocalPage, "window_of");
    EXPECT_EQ(reply->answers(), 1);
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->value(), "current webview is not a WebviewWindow");
  }
}

// The invoke is made while the window exists and read after it is destroyed. The argument still
// resolves and names "main", but minimize has no effect on the window, and a query fails to get a
// reply.
TEST(Bridge, TheWindowArgumentOfAWindowThatIsGoneStillNamesItAndItsRequestsAreDiscarded) {
  auto app = fixtures::start(Builder(), fixtures::context());
  auto [invoke, probe] = app.make_invoke("main", "desktop_win_minimize");
  app.destroy_window("main");
  auto window = trellis::WebviewWindow::from_command(trellis::CommandItem{
      std::nullopt, "desktop_win_minimize", "window", invoke.message, invoke.acl});
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window.value().label(), "main");
  EXPECT_TRUE(window.value().minimize().ok());
  EXPECT_FALSE(app.window("main").minimized);
  auto maximized = window.value().is_maximized();
  ASSERT_FALSE(maximized.ok());
  EXPECT_EQ(maximized.error().display(), "runtime error: failed to receive message from webview");
  // Answers the call so the invoke is not released unanswered.
  invoke.resolver.resolve(nullptr);
}

// Without an application manifest, the local page reaches the handler for any name, with no grants
// attached. The remote call below shows the table still applies to other origins.
TEST(Bridge, WithoutAnOwnManifestTheLocalPageCallsTheHandlerWithoutGrants) {
  bool had_acl = true;
  Builder builder;
  builder.invoke_handler([&](trellis::Invoke invoke) {
    had_acl = invoke.acl.has_value();
    invoke.resolver.resolve(nullptr);
    return true;
  });
  auto app = fixtures::start(std::move(builder),
                             fixtures::context({.local_commands = {}, .has_app_manifest = false}));
  EXPECT_TRUE(app.call("main", fixtures::kLocalPage, "anything")->ok());
  EXPECT_FALSE(had_acl);
  // Remote pages are still held to the table.
  EXPECT_EQ(app.call("main", "https://example.com/", "anything")->value(), refusal("anything"));
}

// A copy shares the answer state of the original. The reject through the original answers first,
// and the later resolve through the copy changes nothing.
TEST(Resolver, TheFirstAnswerWinsAndCopiesShareIt) {
  auto app = fixtures::start(Builder(), fixtures::context());
  auto [invoke, probe] = app.make_invoke("main", "some_command");
  const trellis::InvokeResolver copy = invoke.resolver;
  EXPECT_FALSE(copy.answered());
  invoke.resolver.reject("no");
  copy.resolve("yes");
  EXPECT_TRUE(copy.answered());
  EXPECT_EQ(probe->answers(), 1);
  EXPECT_FALSE(probe->ok());
  EXPECT_EQ(probe->value(), "no");
  EXPECT_EQ(copy.command(), "some_command");
}

// Leaving the scope drops every copy of the resolver without an answer. That alone must produce
// exactly one rejection, with the "was not answered" message.
TEST(Resolver, ReleasingEveryCopyUnansweredRejectsTheCall) {
  auto app = fixtures::start(Builder(), fixtures::context());
  std::shared_ptr<trellis::testing::ReplyProbe> probe;
  {
    auto made = app.make_invoke("main", "forgotten");
    probe = made.second;
    EXPECT_EQ(probe->answers(), 0);
  }
  EXPECT_EQ(probe->answers(), 1);
  EXPECT_EQ(probe->value(), "Command forgotten was not answered");
}

TEST(Resolver, InvalidTextInAnAnswerIsReplacedNotThrown) {
  auto app = fixtures::start(Builder(), fixtures::context());
  auto [invoke, probe] = app.make_invoke("main", "bytes");
  // The two bytes are not valid UTF-8. Each is expected to be replaced by the replacement sequence
  // rather than causing `resolve` to throw.
  invoke.resolver.resolve(std::string("ok \xff\xfe end"));
  EXPECT_EQ(probe->answers(), 1);
  EXPECT_EQ(probe->value(), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace
