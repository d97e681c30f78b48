// Who may call what: the real context's grants judged through the admission check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definition/application.hpp"
#include "quillet/service_origin.hpp"

namespace {

using trellis::CallerOrigin;

// Built once, on the first call, as a function-local static and shared by every test here; the
// call passes a value-initialized argument.
const trellis::ApplicationContext& context() {
  static const trellis::ApplicationContext built = quillet::build_application_context({});
  return built;
}

// A std::string copy of the service origin so the tests can append paths, queries and ports with
// +.
const std::string kService(quillet::kServiceOrigin);

// The ten window controls: the service's origin may not call them.
const std::vector<std::string> kWindowControls = {
    "desktop_win_minimize",    "desktop_win_toggle_maximize",  "desktop_win_close",
    "desktop_win_start_drag",  "plugin:window|close",          "plugin:window|maximize",
    "plugin:window|minimize",  "plugin:window|start_dragging", "plugin:window|toggle_maximize",
    "plugin:window|unmaximize"};

// A linear search, true only for a key equal byte for byte to one of the ten entries.
bool is_control(const std::string& key) {
  return std::find(kWindowControls.begin(), kWindowControls.end(), key) != kWindowControls.end();
}

// Reads the keys afresh from the policy's allowed-command table on each call, in the table's own
// iteration order.
std::vector<std::string> all_keys() {
  std::vector<std::string> keys;
  for (const auto& [key, list] : context().access_policy.allowed_commands()) keys.push_back(key);
  return keys;
}

// Passes the same window name for both window arguments of resolve_access and keeps only whether
// the result is ok.
bool admitted(std::string_view key, std::string_view window, const CallerOrigin& caller) {
  return context().access_policy.resolve_access(key, window, window, caller).ok();
}

TEST(Admission, TheLocalPageInMainMayCallEveryCommandOfTheTable) {
  // The count is checked first, so a command added to or dropped from the table fails here before
  // the loop.
  ASSERT_EQ(all_keys().size(), 104u);
  for (const std::string& key : all_keys()) {
    EXPECT_TRUE(admitted(key, "main", CallerOrigin::Local())) << key;
  }
}

TEST(Admission, BothDevelopmentOriginsOnPort1420AtAnyPathMayCallEveryCommand) {
  // Paths, queries, fragments and an upper-case host all count as the same origin; only scheme,
  // host and port 1420 decide.
  const std::vector<std::string> pages = {
      "http://127.0.0.1:1420",         "http://127.0.0.1:1420/", "http://127.0.0.1:1420/src/a.ts",
      "http://127.0.0.1:1420/?x=1#y",  "http://localhost:1420",  "http://localhost:1420/index.html",
      "http://localhost:1420/a/b/c?d", "http://LOCALHOST:1420/"};
  for (const std::string& page : pages) {
    const CallerOrigin caller = CallerOrigin::Remote(page);
    for (const std::string& key : all_keys()) {
      EXPECT_TRUE(admitted(key, "main", caller)) << page << " " << key;
    }
  }
}

TEST(Admission, TheDevelopmentHostOnAnotherPortOrUnderHttpsIsRefusedEverything) {
  // A changed port, a missing port, https instead of http, or the IPv6 loopback host each makes
  // the page a different origin.
  for (const char* page :
       {"http://127.0.0.1:1421/", "http://127.0.0.1/", "https://127.0.0.1:1420/",
        "http://localhost:8080/", "https://localhost:1420/", "http://[::1]:1420/"}) {
    const CallerOrigin caller = CallerOrigin::Remote(page);
    for (const std::string& key : all_keys()) {
      EXPECT_FALSE(admitted(key, "main", caller)) << page << " " << key;
    }
  }
}

TEST(Admission, TheServiceOriginMayCallAllButTheTenWindowControls) {
  const std::vector<std::string> pages = {kService,
                                          kService + "/",
                                          kService + "/?app=desktop&embed=1",
                                          kService + "/chat/42#message-7",
                                          kService + "/assets/logo.png",
                                          kService + ":443/deep/path?q"};
  // Counted only for the bare origin page, so each key counts once across the six pages: 104 keys
  // minus the 10 controls gives 94.
  std::size_t allowed_keys = 0;
  for (const std::string& page : pages) {
    const CallerOrigin caller = CallerOrigin::Remote(page);
    for (const std::string& key : all_keys()) {
      auto result = context().access_policy.resolve_access(key, "main", "main", caller);
      if (is_control(key)) {
        ASSERT_FALSE(result.ok()) << page << " " << key;
        // A refused call carries this exact text, built from the key.
        EXPECT_EQ(result.error(), "Command " + key + " not allowed by ACL");
      } else {
        EXPECT_TRUE(result.ok()) << page << " " << key;
        if (page == kService && result.ok()) ++allowed_keys;
      }
    }
  }
  EXPECT_EQ(allowed_keys, 94u);
  const CallerOrigin service = CallerOrigin::Remote(kService + "/");
  // Names that are close to window controls but not among the ten are still admitted.
  for (const char* key : {"plugin:window|is_maximized", "plugin:window|internal_toggle_maximize",
                          "plugin:opener|open_url", "plugin:event|listen"}) {
    EXPECT_TRUE(admitted(key, "main", service)) << key;
  }
}

TEST(Admission, OtherOriginsAreRefusedEverything) {
  for (const std::string& page :
       {std::string("http://") + kService.substr(8) + "/", kService + ":8443/",
        std::string("https://evil.") + kService.substr(8) + "/",
        std::string("https://example.com/"), std::string("trellis://localhost/index.html"),
        std::string("not a url"), std::string("")}) {
    const CallerOrigin caller = CallerOrigin::Remote(page);
    for (const std::string& key : all_keys()) {
      EXPECT_FALSE(admitted(key, "main", caller)) << page << " " << key;
    }
  }
}

TEST(Admission, AWindowOtherThanMainIsRefusedEverything) {
  const std::vector<CallerOrigin> callers = {CallerOrigin::Local(),
                                             CallerOrigin::Remote("http://127.0.0.1:1420/"),
                                             CallerOrigin::Remote(kService + "/")};
  // The window name must equal "main" exactly; case, a prefix, an extension, a leading space and
  // the empty name all fail, even for the local page.
  for (const char* window : {"Main", "main2", "mai", "", "settings", " main"}) {
    for (const CallerOrigin& caller : callers) {
      for (const std::string& key : all_keys()) {
        EXPECT_FALSE(admitted(key, window, caller)) << window << " " << key;
      }
    }
  }
}

TEST(Admission, CommandsOutsideTheTableAreRefusedToEveryone) {
  const std::vector<CallerOrigin> callers = {CallerOrigin::Local(),
                                             CallerOrigin::Remote("http://localhost:1420/"),
                                             CallerOrigin::Remote(kService + "/")};
  // Each key here lies outside the table; a refusal gives the same message as an ACL failure.
  for (const char* key :
       {"plugin:opener|open_path", "plugin:window|set_title", "plugin:window|start_resize_dragging",
        "plugin:app|default_window_icon", "plugin:webview|print", "plugin:app|app_hide",
        // Keys match byte for byte.
        "Desktop_win_close", "desktop_win_Close", "plugin:Window|close", "plugin:window|Close",
        "plugin:window|close ", "close", "is_maximized", "window|close", "plugin:window|",
        "desktop_win_"}) {
    for (const CallerOrigin& caller : callers) {
      auto result = context().access_policy.resolve_access(key, "main", "main", caller);
      ASSERT_FALSE(result.ok()) << key;
      EXPECT_EQ(result.error(), std::string("Command ") + key + " not allowed by ACL");
    }
  }
}

TEST(Admission, TheChannelDataCommandIsAdmittedWithoutTheTable) {
  EXPECT_EQ(trellis::kFetchChannelDataCommand, "plugin:__TRELLIS_CHANNEL__|fetch");
  for (const CallerOrigin& caller : {CallerOrigin::Local(), CallerOrigin::Remote(kService + "/")}) {
    // The channel data key is not among the table's keys, yet it is admitted for both callers with
    // an empty grant list.
    auto result = context().access_policy.resolve_access(trellis::kFetchChannelDataCommand, "main",
                                                         "main", caller);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().empty());
  }
}

TEST(Admission, TheFittingGrantsGoWithTheCall) {
  struct Row {
    const char* key;
    CallerOrigin caller;
    std::size_t fitting;
  };
  const std::vector<Row> rows = {
      {"plugin:window|is_maximized", CallerOrigin::Local(), 7},
      {"plugin:window|is_maximized", CallerOrigin::Remote(kService + "/x"), 4},
      {"plugin:window|is_maximized", CallerOrigin::Remote("http://localhost:1420/"), 4},
      {"plugin:window|title", CallerOrigin::Local(), 5},
      {"plugin:window|title", CallerOrigin::Remote(kService), 4},
      {"plugin:event|listen", CallerOrigin::Remote(kService), 2},
      {"desktop_win_close", CallerOrigin::Local(), 3},
      {"desktop_win_close", CallerOrigin::Remote("http://127.0.0.1:1420/"), 2},
  };
  for (const Row& row : rows) {
    // The grants returned differ by caller: for plugin:window|is_maximized the local page gets 7
    // and each remote origin 4.
    auto result = context().access_policy.resolve_access(row.key, "main", "main", row.caller);
    ASSERT_TRUE(result.ok()) << row.key << " " << row.caller.url;
    EXPECT_EQ(result.value().size(), row.fitting) << row.key << " " << row.caller.url;
  }
}

}  // namespace
