// The WebView2 host's origin, request filter, response headers and folders, and the shared asset
// server answering requests to the https origin as the engine gives them.
#include "web_resources.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/data_home.hpp"
#include "trellis/assets.hpp"

namespace trellis::win32 {
namespace {

TEST(Webview2Origin, TheFilterCoversTheWholeOrigin) {
  EXPECT_EQ(kWebview2AppOrigin, "https://trellis.invalid");
  EXPECT_EQ(app_request_filter(kWebview2AppOrigin), L"https://trellis.invalid/*");
  EXPECT_EQ(app_request_filter("https://trellis.invalid/"), L"https://trellis.invalid/*");
}

// Each case is a response and the exact block expected: lines joined by CRLF with no trailing
// CRLF, the answer's own type first unless a header of any letter case already names Content-Type.
TEST(ResponseHeaders, ContentTypeOnceAndEveryLineWhole) {
  struct Case {
    const char* name;
    AssetResponse response;
    std::wstring block;
  };
  const Case cases[] = {
      {"type from the answer",
       {200, "text/html", {{"Content-Security-Policy", "default-src 'self'"}}, {}},
       L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'"},
      {"a header's own type wins, in any case",
       {200, "text/html", {{"content-type", "text/css"}, {"X-A", "1"}}, {}},
       L"content-type: text/css\r\nX-A: 1"},
      {"no type at all", {204, "", {{"X-A", "1"}}, {}}, L"X-A: 1"},
      {"lines that would split the block are left out",
       {200,
        "text/plain",
        {{"X-Bad", "a\r\nSet-Cookie: x=1"}, {"X-\nBad", "b"}, {"", "c"}, {"X-Good", "\xC3\xA9"}},
        {}},
       L"Content-Type: text/plain\r\nX-Good: \u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_headers(c.response), c.block);
  }
  // Codes without a known phrase, such as 299, give an empty phrase rather than a generic one.
  EXPECT_EQ(reason_phrase(200), L"OK");
  EXPECT_EQ(reason_phrase(404), L"Not Found");
  EXPECT_EQ(reason_phrase(500), L"Internal Server Error");
  EXPECT_EQ(reason_phrase(299), L"");
}

// An in-memory table of three files.
class Files final : public Assets {
 public:
  void setup(AppHandle&) const override {}
  // The transparent comparator std::less<> lets find take the string_view key without building a
  // std::string.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    static const std::map<std::string, std::string, std::less<>> files{
        {"/index.html", "<p>index</p>"}, {"/chrome.css", "b{}"}, {"/window-chrome.js", "1"}};
    const auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // The walking and hash members do nothing here; these cases only read files through get.
  void for_each(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  void for_each_csp_hash(std::string_view,
                         const std::function<void(const CspHash&)>&) const override {}
};

// Query and fragment are cut before lookup. An unknown path, or a host that merely begins with the
// origin's host, still gets status 200 with the index body.
TEST(AssetsOnTheHttpsOrigin, RequestsMapToTheTableAsOnTheAppScheme) {
  const Files files;
  const struct {
    const char* url;
    const char* body;
  } cases[] = {
      {"https://trellis.invalid/", "<p>index</p>"},
      {"https://trellis.invalid/index.html", "<p>index</p>"},
      {"https://trellis.invalid/chrome.css?v=2", "b{}"},
      {"https://trellis.invalid/chrome.css#x", "b{}"},
      {"https://trellis.invalid/window-chrome.js", "1"},
      {"https://trellis.invalid/missing.png", "<p>index</p>"},
      {"https://trellis.invalid.evil.example/chrome.css", "<p>index</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse answer = serve_asset(files, c.url, kWebview2AppOrigin);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), c.body);
  }
  const AssetResponse css =
      serve_asset(files, "https://trellis.invalid/chrome.css", kWebview2AppOrigin);
  EXPECT_EQ(css.content_type, "text/css");
  bool allows_own_origin = false;
  // If the header appeared more than once, the last occurrence decides the flag.
  for (const auto& [name, value] : css.headers) {
    if (name == "Access-Control-Allow-Origin") allows_own_origin = value == kWebview2AppOrigin;
  }
  EXPECT_TRUE(allows_own_origin);
}

// Absolute means a drive letter with a slash or backslash, or a UNC prefix. "C:relative", a path
// rooted on the current drive, and a digit in the drive position are all rejected.
TEST(BrowsingDataFolder, WindowsPathsComeOutWhole) {
  EXPECT_TRUE(detail::is_absolute_path("C:\\Users\\a"));
  EXPECT_TRUE(detail::is_absolute_path("d:/profile"));
  EXPECT_TRUE(detail::is_absolute_path("\\\\server\\share\\p"));
  EXPECT_FALSE(detail::is_absolute_path("profiles/own"));
  EXPECT_FALSE(detail::is_absolute_path("C:relative"));
  EXPECT_FALSE(detail::is_absolute_path("\\on-this-drive"));
  EXPECT_FALSE(detail::is_absolute_path("1:\\x"));

  EXPECT_EQ(detail::join_path("C:\\Users\\a\\AppData\\Local", "com.oskavel.quillet"),
            "C:\\Users\\a\\AppData\\Local\\com.oskavel.quillet");
  // Forward slashes in the added part become backslashes, and a trailing separator on the base is
  // not doubled.
  EXPECT_EQ(detail::join_path("C:\\data\\", "profiles/own"), "C:\\data\\profiles\\own");

  // The user's local application data, where the engine keeps its cache inside the data folder.
  const detail::DataHomes homes = detail::data_homes();
  EXPECT_TRUE(detail::is_absolute_path(homes.data)) << homes.data;
  EXPECT_NE(homes.data.find("AppData\\Local"), std::string::npos) << homes.data;
  // No separate cache home is given, since the engine keeps its cache inside the data folder.
  EXPECT_TRUE(homes.cache.empty());

  backend::WebviewSetup setup;
  setup.data_directory = "C:\\Users\\a\\AppData\\Local\\com.oskavel.quillet/profiles/own";
  // Mixed separators in the data directory come out as backslashes only.
  EXPECT_EQ(user_data_folder(setup),
            L"C:\\Users\\a\\AppData\\Local\\com.oskavel.quillet\\profiles\\own");
  setup.data_directory.clear();
  // An empty data directory gives an empty folder rather than a default path.
  EXPECT_EQ(user_data_folder(setup), L"");
}

}  // namespace
}  // namespace trellis::win32
