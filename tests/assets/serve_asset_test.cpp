// The asset server: path reading, the four lookups, content types, the 500 answer, and hostile
// paths that must be answered from the table alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "asset_request.hpp"
#include "asset_table.hpp"
#include "page_files.hpp"
#include "table_fixture.hpp"
#include "trellis/assets.hpp"

namespace trellis {
namespace {

using quillet::testing::expected_page_file;

// Tests serve_asset, which reads a request URL against the window's origin, tries table keys in
// order and builds the answer, and assets::decode_path, which turns the raw path into text. Tests
// on the embedded table check real page files and their types. SpyAssets, an in-memory Assets that
// records every key asked for, shows the lookup order, content typing, the 500 answer when even
// /index.html is missing, and that hostile paths only ever become table keys. kOrigin is the
// window origin passed to most calls.
constexpr std::string_view kOrigin = "trellis://localhost";

std::string body_of(const AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

// Returns the first header with exactly this name, or "<absent>", so a missing header fails the
// comparison with a readable value.
std::string header(const AssetResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

using Files = std::map<std::string, std::string>;

// An in-memory table that records every key it is asked for.
class SpyAssets final : public Assets {
 public:
  explicit SpyAssets(Files files) : files_(std::move(files)) {}

  void setup(AppHandle&) const override {}
  // The key is recorded before the lookup, so misses appear in asked too. A hit returns a copy of
  // the stored bytes.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    asked.emplace_back(key);
    const auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // Any call fails the test: serving must go through get alone.
  void for_each(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {
    ADD_FAILURE() << "the server has no use for entry iteration";
  }
  void for_each_csp_hash(std::string_view,
                         const std::function<void(const CspHash&)>&) const override {
    ADD_FAILURE() << "no policy is configured, so no hashes are asked for";
  }

  // Mutable because get is const in the Assets interface; a fresh SpyAssets per request keeps it
  // to that request's keys.
  mutable std::vector<std::string> asked;

 private:
  Files files_;
};

struct ServeCase {
  std::string url;
  std::string file;  // the page file whose bytes answer
  std::string content_type;
};

// Every URL must answer 200 with the expected file's bytes and type and exactly one header. Query
// and fragment are dropped, and empty segments and backslashes act as separators. Escapes are
// decoded before lookup, so "chrome%2Ecss" finds /chrome.css. "%3F" decodes into the key instead,
// so "chrome.css%3Fv" misses and the page answers. Path case is kept ("Chrome.css" misses), while
// scheme and host case is not.
TEST(ServeEmbeddedPage, AnswersEachPathWithItsFile) {
  const quillet::AssetTableBox box(quillet::embedded_asset_table());
  const std::vector<ServeCase> cases = {
      {"trellis://localhost", "index.html", "text/html"},
      {"trellis://localhost/", "index.html", "text/html"},
      {"trellis://localhost/index.html", "index.html", "text/html"},
      {"trellis://localhost/index", "index.html", "text/html"},
      {"trellis://localhost/?app=desktop", "index.html", "text/html"},
      {"trellis://localhost/#top", "index.html", "text/html"},
      {"trellis://localhost/chrome.css", "chrome.css", "text/css"},
      {"trellis://localhost/chrome.css?v=2", "chrome.css", "text/css"},
      {"trellis://localhost/chrome.css?", "chrome.css", "text/css"},
      {"trellis://localhost/chrome.css#x", "chrome.css", "text/css"},
      {"trellis://localhost/chrome.css#x?y", "chrome.css", "text/css"},
      {"trellis://localhost/chrome.css/", "chrome.css", "text/css"},
      // Empty segments join no key.
      {"trellis://localhost//chrome.css", "chrome.css", "text/css"},
      {"trellis://localhost/\\chrome.css", "chrome.css", "text/css"},
      {"trellis://localhost/chrome%2Ecss", "chrome.css", "text/css"},
      {"trellis://localhost/chrome%2ecss", "chrome.css", "text/css"},
      {"trellis://localhost/%63hrome.css", "chrome.css", "text/css"},
      {"trellis://localhost/window-chrome.js", "window-chrome.js", "text/javascript"},
      {"trellis://localhost/window-chrome.js?t=1#f", "window-chrome.js", "text/javascript"},
      // Paths that name no file are answered with the page, typed by its signature.
      {"trellis://localhost/assets/logo.png", "index.html", "text/html"},
      {"trellis://localhost/logo.png", "index.html", "text/html"},
      {"trellis://localhost/style.css", "index.html", "text/html"},
      {"trellis://localhost/Chrome.css", "index.html", "text/html"},
      {"trellis://localhost/deep/path/", "index.html", "text/html"},
      {"trellis://localhost/chrome.css%3Fv", "index.html", "text/html"},
      // Addresses outside the window's origin read as the empty path.
      {"https://quillet.oskavel.com/chrome.css", "index.html", "text/html"},
      {"trellis://localhost.example/chrome.css", "index.html", "text/html"},
      {"trellis://localhost:8080/chrome.css", "index.html", "text/html"},
      {"trellis://other/chrome.css", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"chrome.css", "index.html", "text/html"},
      // Scheme and host are case-insensitive in a URL.
      {"TRELLIS://LOCALHOST/chrome.css", "chrome.css", "text/css"},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse r = serve_asset(box, c.url, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(body_of(r), expected_page_file(c.file));
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(r.headers.size(), 1u) << "no policy header, nothing else";
  }
}

// Whatever origin is passed, it is echoed in the CORS header.
TEST(ServeEmbeddedPage, NamesTheWindowsOwnOriginInTheCorsHeader) {
  const quillet::AssetTableBox box(quillet::embedded_asset_table());
  for (const std::string origin : {"trellis://localhost", "http://trellis.localhost"}) {
    const AssetResponse r = serve_asset(box, origin + "/chrome.css", origin);
    EXPECT_EQ(body_of(r), expected_page_file("chrome.css")) << origin;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin);
  }
}

// An origin given with a trailing slash still matches the URL's origin, so the file is found
// instead of the page.
TEST(ServeEmbeddedPage, ReadsAnOriginGivenWithTheRootsSlash) {
  const quillet::AssetTableBox box(quillet::embedded_asset_table());
  const AssetResponse r =
      serve_asset(box, "trellis://localhost/chrome.css", "trellis://localhost/");
  EXPECT_EQ(r.content_type, "text/css");
  EXPECT_EQ(body_of(r), expected_page_file("chrome.css"));
}

// The keys tried are the path, the path plus ".html", the path plus "/index.html", then
// "/index.html". Lookup stops at the first hit: "/about" misses, then "/about.html" hits, so two
// keys are asked. The root asks "/index.html" alone. A backslash, raw or as %5C, becomes "/", and
// a trailing or doubled slash disappears from the key.
TEST(ServeLookups, TriesTheFourKeysInOrderAndStopsAtTheFirstHit) {
  struct Case {
    std::string url;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"trellis://localhost/", {"/index.html"}},
      {"trellis://localhost/about", {"/about", "/about.html"}},
      {"trellis://localhost/docs", {"/docs", "/docs.html", "/docs/index.html"}},
      {"trellis://localhost/x.png", {"/x.png", "/x.png.html", "/x.png/index.html", "/index.html"}},
      {"trellis://localhost/a\\b.css",
       {"/a/b.css", "/a/b.css.html", "/a/b.css/index.html", "/index.html"}},
      {"trellis://localhost/a%5Cb.css",
       {"/a/b.css", "/a/b.css.html", "/a/b.css/index.html", "/index.html"}},
      {"trellis://localhost/a/b/", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
      {"trellis://localhost//a", {"/a", "/a.html", "/a/index.html", "/index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SpyAssets assets(Files{{"/index.html", "<!DOCTYPE html>root"},
                           {"/about.html", "<!DOCTYPE html>about"},
                           {"/docs/index.html", "<!DOCTYPE html>docs"}});
    const AssetResponse r = serve_asset(assets, c.url, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(assets.asked, c.asked);
  }
}

// A recognised signature in the body decides first: the PNG header gives image/png even under
// ".css", and HTML markup, after spaces or in upper case, gives text/html. Otherwise the requested
// path's extension decides, in any case, even when the answer falls back to "/index.html". No
// extension, a dot only in a directory, an unknown extension or an empty body give text/html.
TEST(ServeContentType, SignatureFirstThenThePathsExtension) {
  struct Case {
    std::string url;
    std::string type;
  };
  // "/index.html" holds plain text without a signature, so the requested path decides.
  const std::map<std::string, std::string> files = {
      {"/index.html", "plain text, no signature"},
      {"/logo.css", "\x89PNG\r\n\x1a\n rest of a picture"},
      {"/page.css", "  <!doctype html><p>x"},
      {"/root.js", "<HTML>\r\n"},
      {"/notes", "no extension"},
      {"/a.b/c", "dot in a directory"},
      {"/blank.html", ""},
  };
  const std::vector<Case> cases = {
      {"trellis://localhost/logo.css", "image/png"},
      {"trellis://localhost/page.css", "text/html"},
      {"trellis://localhost/root.js", "text/html"},
      {"trellis://localhost/notes", "text/html"},
      {"trellis://localhost/a.b/c", "text/html"},
      {"trellis://localhost/blank.html", "text/html"},
      {"trellis://localhost/blank", "text/html"},
      // Falling back to "/index.html" does not change the type: the path of the request decides.
      {"trellis://localhost/app.js", "text/javascript"},
      {"trellis://localhost/site.css", "text/css"},
      {"trellis://localhost/page.html", "text/html"},
      {"trellis://localhost/STYLE.CSS", "text/css"},
      {"trellis://localhost/archive.tar.unknownext", "text/html"},
      {"trellis://localhost/", "text/html"},
  };
  for (const Case& c : cases) {
    SpyAssets assets(files);
    EXPECT_EQ(serve_asset(assets, c.url, kOrigin).content_type, c.type) << c.url;
  }
}

// In the page, "\xFF" and "\xC3" each become one U+FFFD and the cut-short "\xE2\x80" becomes one
// more. /data.bin comes back byte for byte, and valid UTF-8 in /valid.html is unchanged.
TEST(ServeBody, PagesPassThroughAsUtf8TextOtherFilesUnchanged) {
  const std::string invalid = "ok \xFF\xC3 \xE2\x80 end";
  SpyAssets assets(Files{{"/index.html", "<!DOCTYPE html>" + invalid},
                         {"/data.bin", invalid},
                         {"/valid.html", "\xE2\x96\xA1"}});
  EXPECT_EQ(body_of(serve_asset(assets, "trellis://localhost/", kOrigin)),
            "<!DOCTYPE html>ok \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end");
  EXPECT_EQ(body_of(serve_asset(assets, "trellis://localhost/data.bin", kOrigin)), invalid);
  EXPECT_EQ(body_of(serve_asset(assets, "trellis://localhost/valid.html", kOrigin)),
            "\xE2\x96\xA1");
}

// With only /chrome.css in the table, every request misses all four keys. The answer is 500
// text/plain with "asset not found: " and the decoded path, with no leading slash, query or
// fragment. The message keeps the backslash and the doubled slash that the keys drop, and leaves
// invalid escapes literal. The CORS header is still sent.
TEST(ServeMissing, ATableWithoutTheIndexAnswers500WithThePath) {
  struct Case {
    std::string url;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"trellis://localhost/logo.png", "asset not found: logo.png"},
      {"trellis://localhost/", "asset not found: index.html"},
      {"trellis://localhost", "asset not found: index.html"},
      {"https://elsewhere.example/x.css", "asset not found: index.html"},
      {"trellis://localhost/img/logo.png?size=2#f", "asset not found: img/logo.png"},
      {"trellis://localhost/a/b/", "asset not found: a/b"},
      {"trellis://localhost/%41%42.png", "asset not found: AB.png"},
      {"trellis://localhost/%E6%9C%80.png", "asset not found: \xE6\x9C\x80.png"},
      {"trellis://localhost/%FF%FE.png", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD.png"},
      {"trellis://localhost/%E6%9C.png", "asset not found: \xEF\xBF\xBD.png"},
      {"trellis://localhost/%zz%4.png%", "asset not found: %zz%4.png%"},
      {"trellis://localhost/a\\b", "asset not found: a\\b"},
      {"trellis://localhost//x", "asset not found: /x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SpyAssets assets(Files{{"/chrome.css", "body {}"}});
    const AssetResponse r = serve_asset(assets, c.url, kOrigin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(body_of(r), c.body);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
    // Four keys are asked in every case, root included, and the last is always /index.html.
    EXPECT_EQ(assets.asked.size(), 4u);
    EXPECT_EQ(assets.asked.back(), "/index.html");
  }
}

// Each remaining stream is decoded so the fixture can rebuild a table from the real contents
// without /index.html. chrome.css is still served, but an unknown path now gets 500 naming the
// path.
TEST(ServeMissing, TheEmbeddedTableWithoutItsIndexAnswers500) {
  // The real streams, with the page's entry left out of a table built from the other two.
  const quillet::AssetTable full = quillet::embedded_asset_table();
  std::vector<quillet::testing::FixtureFile> files;
  for (const quillet::AssetEntry& e : full.asset_entries) {
    if (e.key == "/index.html") continue;
    const auto text = quillet::decode_brotli(e.data);
    ASSERT_TRUE(text.has_value());
    files.push_back({std::string(e.key), std::string(text->begin(), text->end())});
  }
  quillet::testing::FixtureTable fixture(files);
  const quillet::AssetTableBox box(fixture.table());
  const AssetResponse css = serve_asset(box, "trellis://localhost/chrome.css", kOrigin);
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(body_of(css), expected_page_file("chrome.css"));
  const AssetResponse logo = serve_asset(box, "trellis://localhost/assets/logo.png", kOrigin);
  EXPECT_EQ(logo.status, 500);
  EXPECT_EQ(logo.content_type, "text/plain");
  EXPECT_EQ(body_of(logo), "asset not found: assets/logo.png");
}

// Paths that would leave a directory on a file system are only keys here: the table is asked
// for them, misses, and the page answers.
TEST(ServeHostilePaths, AreAnsweredFromTheTableOnly) {
  // A 200000-character segment must reach the table whole, as one key.
  const std::string long_segment(200000, 'a');
  struct Case {
    std::string url;
    std::string first_key;
  };
  // Dot segments stay literal in the key, while %2F, %5C and backslashes all become "/". A NUL
  // stays inside the key (those strings are built with explicit lengths), 50000 slashes collapse
  // to one, and each byte of the overlong escapes becomes its own U+FFFD.
  const std::vector<Case> cases = {
      {"trellis://localhost/../../../../etc/passwd", "/../../../../etc/passwd"},
      {"trellis://localhost/%2e%2e/%2e%2e/etc/passwd", "/../../etc/passwd"},
      {"trellis://localhost/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/../../etc/passwd"},
      {"trellis://localhost/..\\..\\windows\\win.ini", "/../../windows/win.ini"},
      {"trellis://localhost/..%5c..%5cwindows%5cwin.ini", "/../../windows/win.ini"},
      {"trellis://localhost/C:\\Windows\\System32", "/C:/Windows/System32"},
      {"trellis://localhost/%2Fetc%2Fpasswd", "/etc/passwd"},
      {"trellis://localhost/chrome.css%00.png", std::string("/chrome.css\0.png", 16)},
      {"trellis://localhost/%00", std::string("/\0", 2)},
      {"trellis://localhost/" + long_segment, "/" + long_segment},
      {"trellis://localhost/" + std::string(50000, '/') + "x", "/x"},
      {"trellis://localhost/%c0%ae%c0%ae/x", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/x"},
  };
  // Each request must end with the page as text/html. The first key asked is the decoded path and
  // the last is /index.html, so only the table was consulted.
  for (const Case& c : cases) {
    // The first 80 characters are enough to tell the cases apart and keep the 200000-character URL
    // out of the trace.
    SCOPED_TRACE(c.url.substr(0, 80));
    SpyAssets assets(Files{{"/index.html", "<!DOCTYPE html>the page"}, {"/chrome.css", "body {}"}});
    const AssetResponse r = serve_asset(assets, c.url, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), "<!DOCTYPE html>the page");
    EXPECT_EQ(r.content_type, "text/html");
    ASSERT_FALSE(assets.asked.empty());
    EXPECT_EQ(assets.asked.front(), c.first_key);
    EXPECT_EQ(assets.asked.back(), "/index.html");
  }
}

TEST(ServeHostilePaths, NeverReadAFileBesideTheProcess) {
  // A real file where each hostile path would lead on disk, relative to the working directory.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quillet-serve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "work");
  std::ofstream(root / "secret.txt") << "SECRET-FILE-CONTENTS";
  std::ofstream(root / "work" / "here.txt") << "SECRET-FILE-CONTENTS";
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(root / "work");

  SpyAssets assets(Files{{"/chrome.css", "body {}"}});
  const std::vector<std::string> urls = {
      "trellis://localhost/here.txt",
      "trellis://localhost/../secret.txt",
      "trellis://localhost/%2e%2e/secret.txt",
      "trellis://localhost/..%2fsecret.txt",
      "trellis://localhost/..\\secret.txt",
      "trellis://localhost/" + (root / "secret.txt").string(),
      "trellis://localhost/" + std::string(root.string()).substr(1) + "/secret.txt",
      "file://" + (root / "secret.txt").string(),
  };
  for (const std::string& url : urls) {
    const AssetResponse r = serve_asset(assets, url, kOrigin);
    EXPECT_EQ(r.status, 500) << url;
    EXPECT_EQ(body_of(r).find("SECRET"), std::string::npos) << url;
  }
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(root);
}

// A "%" is decoded only when two hex digits follow; otherwise it stays, so "%%41" gives "%A". The
// bytes are then read as UTF-8. A cut-short sequence gives one U+FFFD for its longest valid start,
// as in "%E2%96". Bytes that can never continue a sequence, such as the surrogate's and the
// overlong form's, give one U+FFFD each. "%00" yields a real NUL byte.
TEST(DecodePath, DecodesEscapesThenReadsUtf8WithReplacement) {
  struct Case {
    std::string raw, decoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"%41%62%2e", "Ab."},
      {"%", "%"},
      {"%4", "%4"},
      {"%g1", "%g1"},
      {"%%41", "%A"},
      {"%E2%96%A1", "\xE2\x96\xA1"},
      {"\xE2\x96\xA1", "\xE2\x96\xA1"},  // raw UTF-8 in the address
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},  // cut short at the end
      {"%C3x", "\xEF\xBF\xBDx"},
      {"%E2%96", "\xEF\xBF\xBD"},  // one U+FFFD for the maximal invalid part
      {"%E2%96x", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"%00", std::string("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(assets::decode_path(c.raw), c.decoded) << c.raw;
}

}  // namespace
}  // namespace trellis
