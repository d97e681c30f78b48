// URL patterns: splitting constructor strings, the component syntax (names, regexp groups,
// wildcards, groups, modifiers, escapes), canonical fixed text, and the origin patterns that the
// grant table compiles, with and without its fill-in of empty components.
#include "trellis/url_pattern.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trellis/url.hpp"

namespace {

using trellis::PatternError;
using trellis::UrlPattern;
using trellis::UrlPatternInit;

const auto absent = std::nullopt;

// ---- constructor strings ----

struct Split {
  std::string input;
  UrlPatternInit expected;
};

std::string show(const UrlPatternInit& i) {
  auto one = [](const char* name, const std::optional<std::string>& v) {
    return std::string(name) + "=" + (v ? "\"" + *v + "\"" : std::string("absent")) + " ";
  };
  return one("protocol", i.protocol) + one("username", i.username) + one("password", i.password) +
         one("hostname", i.hostname) + one("port", i.port) + one("pathname", i.pathname) +
         one("search", i.search) + one("hash", i.hash);
}

TEST(ConstructorString, SplitsIntoComponents) {
  const Split cases[] = {
      // protocol, username, password, hostname, port, pathname, search, hash
      {"http://127.0.0.1:1420",
       {"http", absent, absent, "127.0.0.1", "1420", absent, absent, absent}},
      {"http://127.0.0.1:1420/**",
       {"http", absent, absent, "127.0.0.1", "1420", "/**", absent, absent}},
      {"http://localhost:1420",
       {"http", absent, absent, "localhost", "1420", absent, absent, absent}},
      {"http://localhost:1420/**",
       {"http", absent, absent, "localhost", "1420", "/**", absent, absent}},
      // A host without a port stands for the default port.
      {"https://quillet.oskavel.com",
       {"https", absent, absent, "quillet.oskavel.com", "", absent, absent, absent}},
      {"https://quillet.oskavel.com/*",
       {"https", absent, absent, "quillet.oskavel.com", "", "/*", absent, absent}},
      {"https://example.com/foo?bar#baz",
       {"https", absent, absent, "example.com", "", "/foo", "bar", "baz"}},
      {"https://user\\:pass@h:8080/p",
       {"https", "user", "pass", "h", "8080", "/p", absent, absent}},
      // ":pass" is a parameter name, not the password separator; only a ':' that cannot start a
      // name (or an escaped one) separates components.
      {"https://user:pass@h", {"https", "user:pass", absent, "h", "", absent, absent, absent}},
      {"https://user@h", {"https", "user", absent, "h", "", absent, absent, absent}},
      // Skipping from the host to the search or hash makes the path empty ("/" for special
      // schemes) and skipping to the hash makes the search empty.
      {"https://h?q", {"https", absent, absent, "h", "", "/", "q", absent}},
      {"https://h#x", {"https", absent, absent, "h", "", "/", "", "x"}},
      {"foo://h#x", {"foo", absent, absent, "h", "", "", "", "x"}},
      // Opaque schemes go straight from the protocol to the path.
      {"mailto:*", {"mailto", absent, absent, "", "", "*", absent, absent}},
      {"tel:*", {"tel", absent, absent, "", "", "*", absent, absent}},
      {"data\\:text/plain,*", {"data", absent, absent, "", "", "text/plain,*", absent, absent}},
      {"data:text/plain,*",
       {absent, absent, absent, absent, absent, "data:text/plain,*", absent, absent}},
      // Special schemes have an authority even without the slashes.
      {"https\\:h/p", {"https", absent, absent, "h", "", "/p", absent, absent}},
      {"https://*", {"https", absent, absent, "*", "", absent, absent, absent}},
      // Relative strings name only what they hold.
      {"/foo/bar", {absent, absent, absent, absent, absent, "/foo/bar", absent, absent}},
      {"?q=1", {absent, absent, absent, absent, absent, absent, "q=1", absent}},
      {"#top", {absent, absent, absent, absent, absent, absent, absent, "top"}},
      // Pattern syntax: a '?' after a name, regexp, group or wildcard is a modifier, not a search.
      {"https://h/foo/:bar?", {"https", absent, absent, "h", "", "/foo/:bar?", absent, absent}},
      {"https://h/(\\d+)?x", {"https", absent, absent, "h", "", "/(\\d+)?x", absent, absent}},
      {"https://h/{a}?", {"https", absent, absent, "h", "", "/{a}?", absent, absent}},
      {"https://h/*?", {"https", absent, absent, "h", "", "/*?", absent, absent}},
      {"https://h/a?b", {"https", absent, absent, "h", "", "/a", "b", absent}},
      // Inside a group nothing splits components.
      {"http{s}?://h:{80}?/x", {"http{s}?", absent, absent, "h", "{80}?", "/x", absent, absent}},
      {"https://{a:b@}?h", {"https", absent, absent, "{a:b@}?h", "", absent, absent, absent}},
      // Brackets keep an IPv6 host's colons from starting the port.
      {"http://[\\:\\:1]:8080/",
       {"http", absent, absent, "[\\:\\:1]", "8080", "/", absent, absent}},
      {"https://:sub.example.com",
       {"https", absent, absent, ":sub.example.com", "", absent, absent, absent}},
      {"*://*:*/*", {"*", absent, absent, "*", "*", "/*", absent, absent}},
  };
  for (const auto& c : cases) {
    UrlPatternInit got = UrlPattern::parse_constructor_string(c.input);
    EXPECT_EQ(got, c.expected) << c.input << "\n   got " << show(got) << "\n  want "
                               << show(c.expected);
  }
}

TEST(ConstructorString, ProtocolPatternMustCompile) {
  for (const char* input : {"(\\w+://h", "a(b://h", "1http://h"}) {
    try {
      (void)UrlPattern::compile(input);
      ADD_FAILURE() << input << " compiled";
    } catch (const PatternError& e) {
      EXPECT_NE(std::string(e.what()).find("protocol"), std::string::npos)
          << input << ": " << e.what();
    }
  }
}

TEST(ConstructorString, RelativeStringNeedsABase) {
  try {
    (void)UrlPattern::compile("/foo/*");
    ADD_FAILURE() << "a relative constructor string compiled";
  } catch (const PatternError& e) {
    EXPECT_NE(std::string(e.what()).find("names no protocol"), std::string::npos) << e.what();
  }
}

// ---- matching ----

struct Match {
  std::string url;
  bool matches;
};

void expect_matches(const UrlPattern& pattern, const std::string& name,
                    const std::vector<Match>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(pattern.test(c.url), c.matches) << name << " against " << c.url;
    auto parsed = trellis::Url::parse(c.url);
    if (parsed) {
      EXPECT_EQ(pattern.test(parsed.value()), c.matches) << name << " against parsed " << c.url;
    }
  }
}

UrlPattern pathname(const std::string& p) {
  UrlPatternInit init;
  init.pathname = p;
  return UrlPattern::compile(init);
}

// The grant table's fill-in: search and hash absent or empty become "*", and a path that is
// absent, empty or "/" becomes "*".
UrlPattern compile_filled(const std::string& text) {
  UrlPatternInit init = UrlPattern::parse_constructor_string(text);
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  return UrlPattern::compile(init);
}

const std::vector<Match> kDevelopmentByAddress = {
    {"http://127.0.0.1:1420", true},
    {"http://127.0.0.1:1420/", true},
    {"http://127.0.0.1:1420/index.html", true},
    {"http://127.0.0.1:1420/a/b/c?x=1&y=2#frag", true},
    {"http://127.0.0.1:1420/?", true},
    {"HTTP://127.0.0.1:1420/Upper/Case", true},
    {"http://0x7f.0.0.1:1420/", true},  // the same address, written otherwise
    {"http://2130706433:1420/", true},
    {"http://user:pw@127.0.0.1:1420/", true},
    {"http://127.0.0.1:1421/", false},
    {"http://127.0.0.1/", false},
    {"http://127.0.0.1:80/", false},
    {"https://127.0.0.1:1420/", false},
    {"ws://127.0.0.1:1420/", false},
    {"http://localhost:1420/", false},
    {"http://127.0.0.2:1420/", false},
    {"http://127.0.0.1.evil.com:1420/", false},
    {"not a url", false},
    {"", false},
};

const std::vector<Match> kDevelopmentByName = {
    {"http://localhost:1420", true},
    {"HTTP://LOCALHOST:1420", true},
    {"http://localhost:1420/src/main.ts?t=1#x", true},
    {"http://LocalHost:1420/a", true},
    {"http://localhost:1421/", false},
    {"http://localhost/", false},
    {"https://localhost:1420/", false},
    {"http://127.0.0.1:1420/", false},
    {"http://localhost.:1420/", false},
    {"http://sub.localhost:1420/", false},
};

const std::vector<Match> kService = {
    {"https://quillet.oskavel.com", true},
    {"https://quillet.oskavel.com/", true},
    {"https://quillet.oskavel.com/?app=desktop&embed=1", true},
    {"https://quillet.oskavel.com/a/b/c.html?x#y", true},
    {"https://quillet.oskavel.com:443/x", true},
    {"https://QUILLET.OSKAVEL.COM/Path", true},
    {"https:\\\\quillet.oskavel.com\\p", true},
    {"https://quillet.oskavel.com/#", true},
    {"https://quillet.oskavel.com:8443/", false},
    {"http://quillet.oskavel.com/", false},
    {"wss://quillet.oskavel.com/", false},
    {"https://evil.com/quillet.oskavel.com", false},
    {"https://quillet.oskavel.com.evil.com/", false},
    {"https://xquillet.oskavel.com/", false},
    {"https://oskavel.com/", false},
};

TEST(OriginPatterns, GrantTablePatternsAcceptTheirOriginAtAnyPath) {
  struct Row {
    std::string text;
    const std::vector<Match>* cases;
  };
  const Row rows[] = {
      {"http://127.0.0.1:1420", &kDevelopmentByAddress},
      {"http://127.0.0.1:1420/**", &kDevelopmentByAddress},
      {"http://localhost:1420", &kDevelopmentByName},
      {"http://localhost:1420/**", &kDevelopmentByName},
      {"https://quillet.oskavel.com", &kService},
      {"https://quillet.oskavel.com/*", &kService},
  };
  for (const auto& row : rows) {
    expect_matches(UrlPattern::compile(row.text), row.text, *row.cases);
    expect_matches(compile_filled(row.text), row.text + " (filled in)", *row.cases);
  }
}

TEST(OriginPatterns, FillInWidensEmptyPathSearchAndHash) {
  // Without the fill-in an explicit "/" path or an empty search or hash is taken literally.
  const std::string text = "https://quillet.oskavel.com/?#";
  UrlPatternInit init = UrlPattern::parse_constructor_string(text);
  EXPECT_EQ(init.pathname, "/");
  EXPECT_EQ(init.search, "");
  EXPECT_EQ(init.hash, "");
  expect_matches(UrlPattern::compile(text), text,
                 {{"https://quillet.oskavel.com/", true},
                  {"https://quillet.oskavel.com/?#", true},
                  {"https://quillet.oskavel.com/a", false},
                  {"https://quillet.oskavel.com/?x", false},
                  {"https://quillet.oskavel.com/#x", false}});
  expect_matches(compile_filled(text), text + " (filled in)",
                 {{"https://quillet.oskavel.com/", true},
                  {"https://quillet.oskavel.com/a", true},
                  {"https://quillet.oskavel.com/?x", true},
                  {"https://quillet.oskavel.com/#x", true},
                  {"https://quillet.oskavel.com:1/", false}});
}

TEST(OriginPatterns, OpenerSchemes) {
  expect_matches(UrlPattern::compile("mailto:*"), "mailto:*",
                 {{"mailto:a@b", true},
                  {"mailto:", true},
                  {"MAILTO:a@b", true},
                  {"tel:1", false},
                  {"https://a@b", false}});
  expect_matches(UrlPattern::compile("tel:*"), "tel:*",
                 {{"tel:+1-555-0100", true}, {"mailto:x", false}});
  expect_matches(UrlPattern::compile("https://*"), "https://*",
                 {{"https://a.b/c/d?e#f", true},
                  {"https://a.b:443/", true},
                  {"https://a.b:8443/", false},
                  {"http://a.b/", false}});
  expect_matches(UrlPattern::compile("http://*"), "http://*",
                 {{"http://a.b/c", true}, {"http://a.b:1/", false}, {"https://a.b/", false}});
}

struct SyntaxRow {
  std::string pathname;
  std::vector<Match> cases;
};

TEST(PatternSyntax, PathnameFeatures) {
  const std::string h = "https://example.com";
  const SyntaxRow rows[] = {
      {"/foo/bar",
       {{h + "/foo/bar", true},
        {h + "/foo/ba", false},
        {h + "/foo/bar/", false},
        {h + "/FOO/bar", false}}},
      {"/foo/:bar",
       {{h + "/foo/x", true},
        {h + "/foo/x.y-z", true},
        {h + "/foo/", false},
        {h + "/foo/x/y", false},
        {h + "/foo", false}}},
      {"/foo/:bar?",
       {{h + "/foo", true}, {h + "/foo/x", true}, {h + "/foo/", false}, {h + "/foo/x/y", false}}},
      {"/foo/:bar+",
       {{h + "/foo/x", true},
        {h + "/foo/x/y/z", true},
        {h + "/foo", false},
        {h + "/foo/", false},
        {h + "/foo//x", false}}},
      {"/foo/:bar*",
       {{h + "/foo", true},
        {h + "/foo/x", true},
        {h + "/foo/x/y", true},
        {h + "/foo/", false},
        {h + "/foobar", false}}},
      {"/foo/(\\d+)", {{h + "/foo/123", true}, {h + "/foo/12a", false}, {h + "/foo/", false}}},
      {"/foo/:id(\\d+)", {{h + "/foo/7", true}, {h + "/foo/x", false}}},
      {"/foo/(\\d+)?", {{h + "/foo", true}, {h + "/foo/42", true}, {h + "/foo/a", false}}},
      {"/(a|b)+", {{h + "/a", true}, {h + "/a/b/a", true}, {h + "/ab", false}, {h + "/", false}}},
      {"/foo/*", {{h + "/foo/", true}, {h + "/foo/a/b?c", true}, {h + "/foo", false}}},
      {"/foo*", {{h + "/foo", true}, {h + "/foobar/baz", true}, {h + "/fo", false}}},
      {"*", {{h + "/", true}, {h + "/anything/at/all", true}}},
      {"/**", {{h + "/", true}, {h + "/a/b", true}}},
      {"/*.html", {{h + "/a.html", true}, {h + "/a/b.html", true}, {h + "/a.htm", false}}},
      {"/foo{/bar}?",
       {{h + "/foo", true}, {h + "/foo/bar", true}, {h + "/foo/", false}, {h + "/foo/baz", false}}},
      {"/foo{s}?", {{h + "/foo", true}, {h + "/foos", true}, {h + "/fooss", false}}},
      {"/{a}+", {{h + "/a", true}, {h + "/aaa", true}, {h + "/", false}}},
      {"/{x}", {{h + "/x", true}, {h + "/", false}}},
      {"/{:name.}?end", {{h + "/end", true}, {h + "/a.end", true}, {h + "/a/.end", false}}},
      {"/:a-:b", {{h + "/x-y", true}, {h + "/x-y-z", true}, {h + "/xy", false}}},
      {"/\\*", {{h + "/*", true}, {h + "/x", false}}},
      {"/\\:id", {{h + "/:id", true}, {h + "/7", false}}},
      {"/a\\+b", {{h + "/a+b", true}, {h + "/aab", false}}},
      {"/\\(x\\)", {{h + "/(x)", true}, {h + "/x", false}}},
      {"/caf\xC3\xA9",
       {{h + "/caf\xC3\xA9", true}, {h + "/caf%C3%A9", true}, {h + "/cafe", false}}},
      {"/a b", {{h + "/a%20b", true}, {h + "/a b", true}}},
      {"/a/../b", {{h + "/b", true}, {h + "/a/../b", true}, {h + "/a/b", false}}},
      {"/x/./y", {{h + "/x/y", true}}},
      {"/%7E", {{h + "/%7E", true}, {h + "/~", false}}},
      {"", {{h, false}, {"sc:", true}}},
  };
  for (const auto& row : rows) expect_matches(pathname(row.pathname), row.pathname, row.cases);
}

TEST(PatternSyntax, OtherComponents) {
  struct Row {
    std::string pattern;
    std::vector<Match> cases;
  };
  const Row rows[] = {
      {"http{s}?://example.com",
       {{"http://example.com/", true},
        {"https://example.com/", true},
        {"ftp://example.com/", false}}},
      {"(https?)://example.com",
       {{"http://example.com/", true},
        {"https://example.com/", true},
        {"wss://example.com/", false}}},
      {"https://{*.}?example.com",
       {{"https://example.com/", true},
        {"https://www.example.com/", true},
        {"https://a.b.example.com/", true},
        {"https://badexample.com/", false}}},
      {"https://*.example.com",
       {{"https://www.example.com/", true}, {"https://example.com/", false}}},
      {"https://:sub.example.com",
       {{"https://www.example.com/", true}, {"https://a.b.example.com/", false}}},
      {"https://EXAMPLE.com/x", {{"https://example.com/x", true}}},
      {"https://example.com:8080",
       {{"https://example.com:8080/", true},
        {"https://example.com/", false},
        {"https://example.com:443/", false}}},
      {"https://example.com:443/*",
       {{"https://example.com/a", true}, {"https://example.com:8443/a", false}}},
      {"http://example.com:80",
       {{"http://example.com/", true}, {"http://example.com:8080/", false}}},
      {"https://example.com:(8\\d+)",
       {{"https://example.com:8080/", true},
        {"https://example.com:9090/", false},
        {"https://example.com/", false}}},
      {"https://example.com:*", {{"https://example.com:1/", true}, {"https://example.com/", true}}},
      {"https://[\\:\\:1]:8080/",
       {{"https://[::1]:8080/", true},
        {"https://[0::1]:8080/", true},
        {"https://[::2]:8080/", false}}},
      {"https://127.1/", {{"https://127.0.0.1/", true}}},
      {"https://example.com/?q=:v",
       {{"https://example.com/?q=1", true},
        {"https://example.com/?q=", false},
        {"https://example.com/?r=1", false}}},
      {"https://example.com/?a'b", {{"https://example.com/?a'b", true}}},
      {"https://example.com/#sec-:n",
       {{"https://example.com/#sec-2", true}, {"https://example.com/#sec", false}}},
      {"https://u\\:p@example.com",
       {{"https://u:p@example.com/", true},
        {"https://example.com/", false},
        {"https://u:q@example.com/", false}}},
      {"https://u:name@example.com",
       {{"https://ux@example.com/", true}, {"https://u@example.com/", false}}},
      {"trellis://localhost/*",
       {{"trellis://localhost/index.html", true},
        {"trellis://LOCALHOST/x", false},
        {"trellis://other/x", false}}},
      {"sc://host/:x", {{"sc://host/a/b", true}}},  // no segment rule outside special schemes
      {"foo\\:bar", {{"foo:bar", true}, {"foo:barx", false}, {"foo://h/bar", false}}},
  };
  for (const auto& row : rows)
    expect_matches(UrlPattern::compile(row.pattern), row.pattern, row.cases);
}

TEST(PatternSyntax, InitPrefixesAreStripped) {
  UrlPatternInit init;
  init.protocol = "https:";
  init.search = "?q=1";
  init.hash = "#top";
  expect_matches(UrlPattern::compile(init), "init with separators",
                 {{"https://h/p?q=1#top", true},
                  {"https://h/p?q=2#top", false},
                  {"http://h/?q=1#top", false}});
}

TEST(PatternSyntax, MatchingTakesPolynomialTime) {
  // A backtracking matcher needs time exponential in the number of wildcards here.
  std::string p = "/";
  for (int i = 0; i < 24; ++i) p += "*a";
  p += "b";
  std::string long_path(2000, 'a');
  expect_matches(pathname(p), "many wildcards",
                 {{"https://h/" + long_path, false}, {"https://h/" + long_path + "b", true}});
  expect_matches(pathname("/:a+:b+:c+:d+:e+:f+!"), "repeated segments",
                 {{"https://h/" + long_path, false}, {"https://h/" + long_path + "!", true}});
}

struct BadPattern {
  UrlPatternInit init;
  std::string reason;  // a part of the error that says what is wrong
};

UrlPatternInit path_init(std::string p) {
  UrlPatternInit i;
  i.pathname = std::move(p);
  return i;
}

TEST(PatternErrors, BadPatternsSayWhatIsWrong) {
  UrlPatternInit bad_port;
  bad_port.port = "80a";
  UrlPatternInit big_port;
  big_port.port = "65536";
  UrlPatternInit bad_host;
  bad_host.hostname = "a b";
  UrlPatternInit slash_host;
  slash_host.hostname = "bad/host";
  UrlPatternInit idn_host;
  idn_host.hostname = "\xC3\xBC.com";
  UrlPatternInit bad_v6;
  bad_v6.hostname = "[\\:\\:x]";
  UrlPatternInit bad_scheme;
  bad_scheme.protocol = "ht tp";
  const BadPattern cases[] = {
      {path_init("/{foo"), "not closed by '}'"},
      {path_init("/foo}"), "unexpected \"}\""},
      {path_init("/(foo"), "unbalanced '('"},
      {path_init("/()"), "empty regexp group"},
      {path_init("/(?x)"), "must not start with '?'"},
      {path_init("/(a(b))"), "must be non-capturing"},
      {path_init("/([)"), "does not compile"},
      {path_init("/(a{2,1})"), "does not compile"},
      {path_init("/:"), "must be followed by a parameter name"},
      {path_init("/:1a"), "must be followed by a parameter name"},
      {path_init("/:a/:a"), "used twice"},
      {path_init("/foo\\"), "trailing backslash"},
      {path_init("/?"), "unexpected \"?\""},
      {path_init("/+x"), "unexpected \"+\""},
      {path_init("/{a}{b}}"), "unexpected \"}\""},
      {path_init("/:caf\xC3\xA9"), "non-ASCII"},
      {path_init("/(\xC3\xA9)"), "only ASCII"},
      {bad_port, "invalid port"},
      {big_port, "above 65535"},
      {bad_host, "forbidden code point ' '"},
      {slash_host, "cannot appear in a host name"},
      {idn_host, "internationalised domain names are not supported"},
      {bad_v6, "cannot appear in an IPv6 address"},
      {bad_scheme, "not a valid scheme"},
  };
  for (const auto& c : cases) {
    try {
      (void)UrlPattern::compile(c.init);
      ADD_FAILURE() << show(c.init) << " compiled";
    } catch (const PatternError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << show(c.init) << ": " << e.what();
    }
  }
  // A ')' outside a regexp group is plain text.
  EXPECT_TRUE(pathname("/foo)").test("https://h/foo)"));
}

TEST(PatternErrors, ErrorsNameTheComponent) {
  UrlPatternInit init;
  init.hash = "(";
  try {
    (void)UrlPattern::compile(init);
    ADD_FAILURE() << "compiled";
  } catch (const PatternError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("hash pattern", 0), 0u) << e.what();
  }
  try {
    (void)UrlPattern::compile("https://h/:x/:x");
    ADD_FAILURE() << "compiled";
  } catch (const PatternError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("pathname pattern", 0), 0u) << e.what();
  }
}

TEST(UrlPatternValue, CopiesMatchAlike) {
  UrlPattern original = UrlPattern::compile("https://h/:a(\\d+)");
  UrlPattern copy = original;
  UrlPattern moved = std::move(original);
  for (const auto* p : {&copy, &moved}) {
    EXPECT_TRUE(p->test("https://h/12"));
    EXPECT_FALSE(p->test("https://h/ab"));
  }
  copy = UrlPattern::compile("https://other/*");
  EXPECT_TRUE(copy.test("https://other/x"));
  EXPECT_TRUE(moved.test("https://h/3"));
}

}  // namespace
