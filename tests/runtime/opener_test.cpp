// The opener plugin under the program's URL scope: what it hands to the system, and what it
// refuses with which text.
#include "trellis/opener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <quillet/service_origin.hpp>
#include <random>
#include <utility>

#include "fixtures.hpp"
#include "trellis/native_path.hpp"
#include "trellis/scripts.hpp"

namespace {

using trellis::Builder;
using trellis::Json;

// Registers only the opener plugin. `links` switches on the injection of the link-click script,
// which the last test of this file checks.
Builder with_opener(bool links = true) {
  Builder builder;
  builder.plugin(trellis::opener::init({.open_js_links_on_click = links}));
  return builder;
}

// Serializes the command's arguments. "with" is present only when it is given, so `args("u", "p")`
// yields {"url":"u","with":"p"}.
std::string args(std::string_view url, std::optional<std::string_view> with = std::nullopt) {
  Json a = {{"url", url}};
  if (with) a["with"] = *with;
  return a.dump();
}

TEST(Opener, URLsOfTheFourSchemesAreHandedToTheSystemSerialized) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/a/b?c=d#e", "https://example.com/a/b?c=d#e"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"mailto:", "mailto:"},
      {"tel:+4930123456", "tel:+4930123456"},
      {"https:\\\\example.com\\x", "https://example.com/x"},
      {"https:/\\evil.com", "https://evil.com/"},
      {"https://EXAMPLE.com/\"x\"", "https://example.com/%22x%22"},
  };
  // Collects the expected forms in call order. The final comparison checks the order and the count
  // of the URLs handed over, not only their set.
  std::vector<std::string> handed;
  for (const auto& [url, serialized] : cases) {
    SCOPED_TRACE(url);
    // Uses the program's own context, not a fixture policy, so these calls test the URL scope that
    // the program ships with.
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|open_url", args(url));
    EXPECT_TRUE(reply->ok()) << reply->value().dump();
    EXPECT_EQ(reply->value(), nullptr);
    handed.push_back(serialized);
  }
  EXPECT_EQ(app.opened_uris(), handed);
}

// Each refusal repeats the text exactly as it was passed. The upper-case scheme and the leading
// space are refused here, while the earlier test accepts an upper-case host after a lower-case
// scheme.
TEST(Opener, OtherURLsAreRefusedWithTheURLAsPassed) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  for (const char* text :
       {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)", "data:text/html,x",
        "HTTPS://EXAMPLE.COM/", " https://example.com", "relative/path", ""}) {
    const std::string url = text;
    SCOPED_TRACE(url);
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|open_url", args(url));
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->value(), "Not allowed to open url " + url);
  }
  // Naming a program to open with is refused even for an admitted URL. The refusal text adds "
  // with " and that program's name.
  auto with = app.call("main", fixtures::kLocalPage, "plugin:opener|open_url",
                       args("https://example.com/", "firefox"));
  EXPECT_EQ(with->value(), "Not allowed to open url https://example.com/ with firefox");
  EXPECT_TRUE(app.opened_uris().empty());
}

// These texts get past the URL scope but fail later checks. In the error text a control character
// is shown escaped inside the quotes, and its code is given in hex.
TEST(Opener, AdmittedTextThatIsNoCleanURLReachesNoHandler) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  // The NUL case uses the length-taking string constructor with 20 bytes. A plain literal would
  // end at the NUL and drop the rest of the URL.
  const std::pair<std::string, std::string> cases[] = {
      {"mailto:a@b.c?subject=x\nBcc: evil@x",
       "Cannot open url \"mailto:a@b.c?subject=x\\nBcc: evil@x\": it holds a control character "
       "(0x0A)"},
      {std::string("https://a\0b.example/", 20),
       "Cannot open url \"https://a\\x00b.example/\": it holds a control character (0x00)"},
      {"https://example.com/ ", "Cannot open url \"https://example.com/ \": it holds a space"},
      {"https://",
       "Cannot open url \"https://\": it is not a valid https URL: empty host in \"https://\""},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|open_url", args(url));
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->value(), error);
  }
  // None of the failed checks reached the system, so nothing was opened.
  EXPECT_TRUE(app.opened_uris().empty());
}

// A page under the service origin is also allowed to call open_url, and its URL reaches the system
// unchanged.
TEST(Opener, TheServiceOriginMayOpenURLsToo) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  auto reply = app.call("main", std::string(quillet::kServiceOrigin) + "/chat",
                        "plugin:opener|open_url", args("https://example.com/"));
  EXPECT_TRUE(reply->ok());
  EXPECT_EQ(app.opened_uris(), std::vector<std::string>{"https://example.com/"});
}

TEST(Opener, ASystemFailureIsTheCallsFailure) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  // Makes the system's opener fail with this text. It is switched back off right after the one
  // call it is meant for, before the checks run.
  trellis::testing::fail_open_uri("no handler for https");
  auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|open_url",
                        args("https://example.com/"));
  trellis::testing::fail_open_uri(std::nullopt);
  EXPECT_FALSE(reply->ok());
  // The error text from the system becomes the reply unchanged.
  EXPECT_EQ(reply->value(), "no handler for https");
}

// The program's own policy admits open_path for neither page. The refusal comes from the ACL, and
// its text names the command.
TEST(Opener, OpeningAPathIsGrantedToNoPage) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  for (const std::string& origin :
       {std::string(fixtures::kLocalPage), std::string(quillet::kServiceOrigin) + "/"}) {
    auto reply = app.call("main", origin, "plugin:opener|open_path", R"({"path":"/tmp"})");
    EXPECT_EQ(reply->value(), "Command plugin:opener|open_path not allowed by ACL");
  }
  EXPECT_TRUE(app.opened_uris().empty());
}

// The deny pattern overlaps the allow pattern. The path "/srv/shared/secret.txt" matches both and
// is refused, so deny wins over allow. A space in the path becomes %20 and "#" becomes %23 in the
// file URI.
TEST(Opener, WhereAScopeAdmitsPathsTheyOpenAsFileURIs) {
  trellis::PluginScope scope;
  scope.allow.push_back(Json{{"path", "/srv/shared/*"}});
  scope.deny.push_back(Json{{"path", "/srv/shared/secret*"}});
  auto app = fixtures::start(
      with_opener(),
      fixtures::context({.local_commands = {"plugin:opener|open_path"}, .opener_scope = scope}));
  auto opened = app.call("main", fixtures::kLocalPage, "plugin:opener|open_path",
                         R"({"path":"/srv/shared/a b#c.txt"})");
  EXPECT_TRUE(opened->ok()) << opened->value().dump();
  EXPECT_EQ(app.opened_uris(), std::vector<std::string>{"file:///srv/shared/a%20b%23c.txt"});
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"path":"/etc/passwd"})", "Not allowed to open path /etc/passwd"},
      {R"({"path":"/srv/shared/secret.txt"})", "Not allowed to open path /srv/shared/secret.txt"},
      {R"({"path":"/srv/shared/a","with":"vim"})",
       "Not allowed to open path /srv/shared/a with vim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(app.call("main", fixtures::kLocalPage, "plugin:opener|open_path", c.args)->value(),
              c.error);
  }
  // Only the first, admitted call reached the system, so exactly one URI was opened.
  EXPECT_EQ(app.opened_uris().size(), 1u);
}

// "path" reveals one item and "paths" reveals several. Each successful call adds one list to
// `revealed_items`. The folder has a fixed name and is removed only at the end.
TEST(Opener, RevealShowsExistingAbsolutePathsInTheFileManager) {
  const auto dir = std::filesystem::temp_directory_path() / "trellis-reveal-test";
  std::filesystem::create_directories(dir);
  const auto file = (dir / "item.txt").string();
  std::ofstream(file) << "x";
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  auto one = app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir",
                      Json{{"path", file}}.dump());
  EXPECT_TRUE(one->ok()) << one->value().dump();
  auto many = app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir",
                       Json{{"paths", {file, dir.string()}}}.dump());
  EXPECT_TRUE(many->ok()) << many->value().dump();
  EXPECT_EQ(app.revealed_items(),
            (std::vector<std::vector<std::string>>{{file}, {file, dir.string()}}));
  struct Case {
    Json args;
    std::string error;
  };
  // The argument errors cover a relative path, a path that does not exist, an empty list, a list
  // of the wrong type and an object with neither key. The last one is reported as a missing
  // "path".
  const Case cases[] = {
      {Json{{"path", "relative.txt"}}, "path must be absolute: relative.txt"},
      {Json{{"path", (dir / "missing").string()}},
       "path does not exist: " + (dir / "missing").string()},
      {Json{{"paths", Json::array()}}, "no path to reveal"},
      {Json{{"paths", "not a list"}}, "invalid type for key paths: expected a list"},
      {Json::object(), "missing required key path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(
        app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir", c.args.dump())
            ->value(),
        c.error);
  }
  // Still two lists, so no refused call revealed anything.
  EXPECT_EQ(app.revealed_items().size(), 2u);
  std::filesystem::remove_all(dir);
}

// A folder of the test's own under the system's temporary folder, as UTF-8 text.
class RevealFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Of this test alone: the cases run side by side, in processes of their own.
    root_ = std::filesystem::temp_directory_path() /
            ("trellis-reveal-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
  }
  // Removes the whole tree, including every file that `make` created.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Makes the file `name` (UTF-8, '/' between folders) and gives its path as UTF-8 text.
  std::string make(const std::string& name) {
    // The conversion result is dereferenced without a check, so the name must convert. Parent
    // folders are created first, and then a one-byte file is written.
    const auto path = *trellis::native_path::from_utf8(text() + "/" + name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    // Returned as UTF-8 text, so it compares directly with the paths in the replies.
    return trellis::native_path::to_utf8(path);
  }
  std::string text() const { return trellis::native_path::to_utf8(root_); }

  std::filesystem::path root_;
};

TEST_F(RevealFolder, ItemsNamedInAnyScriptAreFoundAndHandedOverInTheSystemsForm) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  const std::string chinese = make("张三/报告.txt");
  const std::string japanese = make("日本語/ファイル.txt");
  const std::string emoji = make("emoji/😀 x.txt");
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  // Turns backslashes into slashes. Off Windows the paths hold none, so `slashed(x)` equals `x`
  // there and those cases repeat the plain ones.
  auto slashed = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  };
  // This is the folder that holds the file made by `make("张三/报告.txt")`.
  const std::string folder = text() + kSeparator + "张三";
  struct Case {
    std::string given;
    std::string handed;
  };
  const Case cases[] = {
      {chinese, chinese},
      {japanese, japanese},
      {emoji, emoji},
      {slashed(chinese), chinese},
      // A folder with a trailing separator is the folder itself, shown in its parent.
      {folder + kSeparator, folder},
      {slashed(folder) + "/", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir",
                          Json{{"path", c.given}}.dump());
    EXPECT_TRUE(reply->ok()) << reply->value().dump();
    // A guard so that `back()` below is never called on an empty list.
    ASSERT_FALSE(app.revealed_items().empty());
    EXPECT_EQ(app.revealed_items().back(), std::vector<std::string>{c.handed});
  }
  // Each successful case added exactly one list.
  EXPECT_EQ(app.revealed_items().size(), std::size(cases));
}

#ifdef _WIN32
TEST_F(RevealFolder, NetworkSharesAndDevicePathsAreRefusedBeforeAnythingLooksAtThem) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  // Each call pairs a valid local file with one forbidden path. The whole call is refused, and the
  // text names the forbidden path exactly as it was given.
  for (const char* path : {"\\\\server\\share\\x.txt", "//server/share/x.txt", "\\\\?\\C:\\x",
                           "\\\\.\\C:", "\\\\?\\UNC\\server\\share\\x"}) {
    SCOPED_TRACE(path);
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir",
                          Json{{"paths", {make("local.txt"), path}}}.dump());
    EXPECT_EQ(reply->value(),
              std::string("path must not name a network share or a device: ") + path);
  }
  EXPECT_TRUE(app.revealed_items().empty());
}
#endif

// The limit counts distinct parent folders, not items. The 200 extra items all lie in f3, so
// "many" still spans eight folders. Adding f8 makes nine, and that call is refused.
TEST_F(RevealFolder, OneCallShowsItemsOfAtMostEightFolders) {
  auto app = fixtures::start(with_opener(), fixtures::quillet_context());
  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(make("f" + std::to_string(i) + "/a.txt"));
  // Any number of items of the same folders.
  std::vector<std::string> many = eight;
  for (int i = 0; i < 200; ++i) many.push_back(make("f3/item " + std::to_string(i)));
  for (const auto& paths : {eight, many}) {
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir",
                          Json{{"paths", paths}}.dump());
    EXPECT_TRUE(reply->ok()) << reply->value().dump();
  }
  auto nine = eight;
  nine.push_back(make("f8/a.txt"));
  auto refused = app.call("main", fixtures::kLocalPage, "plugin:opener|reveal_item_in_dir",
                          Json{{"paths", nine}}.dump());
  EXPECT_EQ(refused->value(),
            "cannot reveal items of more than 8 folders at once (the file manager opens a window "
            "for each)");
  // The refused call revealed nothing, so only the two accepted lists are recorded.
  EXPECT_EQ(app.revealed_items(), (std::vector<std::vector<std::string>>{eight, many}));
}

TEST(Opener, TheLinkClickScriptIsAddedOnlyWhenSwitchedOn) {
  const std::string script(trellis::scripts::link_click_script());
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    auto app = fixtures::start(with_opener(on), fixtures::context());
    const auto scripts = app.window("main").init_scripts;
    // The script is present exactly once when links are switched on, and absent when they are off.
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), script), on ? 1 : 0);
  }
}

}  // namespace
