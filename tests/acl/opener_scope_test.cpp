// The opener's URL admission: the match rule, deny before allow, and the refusal texts.
#include "trellis/opener_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PatternCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class OpenerPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(OpenerPattern, FollowsTheMatchRule) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(trellis::opener_url_matches(c.pattern, c.url), c.matches)
      << "\"" << c.pattern << "\" vs \"" << c.url << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Rule, OpenerPattern,
    testing::Values(PatternCase{"https://*", "https://example.com/a/b?c#d", true},
                    PatternCase{"https://*", "https://", true},           // '*' takes the empty run
                    PatternCase{"https://*", "https:\\\\host\\p", true},  // '/' also matches '\'
                    PatternCase{"https://*", "https:/\\host", true},
                    PatternCase{"https://*", "https:", false},
                    PatternCase{"https://*", "HTTPS://example.com", false},  // case-sensitive
                    PatternCase{"https://*", " https://example.com", false},
                    PatternCase{"https://*", "http://example.com", false},
                    PatternCase{"mailto:*", "mailto:", true},
                    PatternCase{"mailto:*", "mailto:someone@example.com", true},
                    PatternCase{"a*b*c", "aXXbYYc", true}, PatternCase{"a*b*c", "abc", true},
                    PatternCase{"a*b*c", "abcX", false}, PatternCase{"a*c", "abcbc", true},
                    PatternCase{"*", "", true}, PatternCase{"", "", true},
                    PatternCase{"", "x", false},
                    PatternCase{"a\\b", "a/b", false},  // a backslash of the pattern is literal
                    PatternCase{"a\\b", "a\\b", true}, PatternCase{"**a", "bbba", true},
                    PatternCase{"?", "x", false}));  // no '?' wildcard: it stands for itself

TEST(OpenerPattern, ManyStarsOnALongMismatchStayQuick) {
  // A backtracking matcher would take exponential time here.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string url(20000, 'a');
  EXPECT_FALSE(trellis::opener_url_matches(pattern, url));
}

trellis::Json entry(std::string_view pattern) { return trellis::Json{{"url", pattern}}; }

// The four default patterns, once.
trellis::PluginScope default_urls() {
  return trellis::PluginScope{
      .allow = {entry("mailto:*"), entry("tel:*"), entry("http://*"), entry("https://*")}};
}

struct OpenCase {
  const char* url;
  const char* with;  // nullptr: absent
  bool admitted;
};

class OpenerAdmission : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenerAdmission, AdmitsTheFourSchemesWithoutAProgram) {
  const OpenCase& c = GetParam();
  const trellis::PluginScope global = default_urls();
  std::optional<std::string_view> with;
  if (c.with != nullptr) with = c.with;
  auto result = trellis::admit_open_url(&global, {}, c.url, with);
  ASSERT_EQ(result.ok(), c.admitted) << c.url;
  if (!c.admitted) {
    std::string expected = std::string("Not allowed to open url ") + c.url;
    if (c.with != nullptr) expected += std::string(" with ") + c.with;
    EXPECT_EQ(result.error(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerAdmission,
    testing::Values(OpenCase{"mailto:someone@example.com", nullptr, true},
                    OpenCase{"tel:+861012345678", nullptr, true},
                    OpenCase{"http://example.com:8080/a/b?x=1#y", nullptr, true},
                    OpenCase{"https://example.com/deep/path/page.html", nullptr, true},
                    OpenCase{"mailto:", nullptr, true}, OpenCase{"https://", nullptr, true},
                    OpenCase{"https:\\\\example.com\\x", nullptr, true},
                    OpenCase{"HTTPS://example.com", nullptr, false},
                    OpenCase{"Mailto:a@b", nullptr, false},
                    OpenCase{"file:///etc/passwd", nullptr, false},
                    OpenCase{"ftp://example.com/", nullptr, false},
                    OpenCase{"data:text/html,hi", nullptr, false},
                    OpenCase{"javascript:alert(1)", nullptr, false},
                    OpenCase{"relative/path", nullptr, false}, OpenCase{"", nullptr, false},
                    OpenCase{" https://example.com", nullptr, false},
                    OpenCase{"https://example.com", "firefox", false},
                    OpenCase{"mailto:a@b", "thunderbird", false}));

TEST(OpenerAdmission, DenyWinsOverAllow) {
  trellis::PluginScope global = default_urls();
  global.deny.push_back(entry("https://blocked.example/*"));
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "https://fine.example/", std::nullopt).ok());
  auto refused = trellis::admit_open_url(&global, {}, "https://blocked.example/x", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not allowed to open url https://blocked.example/x");
}

TEST(OpenerAdmission, CommandScopesCountBesideTheGlobalOne) {
  const trellis::PluginScope global = default_urls();
  const trellis::PluginScope extra{.allow = {entry("ftp://*")}};
  const trellis::PluginScope blocking{.deny = {entry("https://*")}};
  const trellis::PluginScope* with_extra[] = {&extra};
  const trellis::PluginScope* with_block[] = {&blocking, nullptr};
  EXPECT_TRUE(trellis::admit_open_url(&global, with_extra, "ftp://host/", std::nullopt).ok());
  EXPECT_FALSE(trellis::admit_open_url(&global, {}, "ftp://host/", std::nullopt).ok());
  EXPECT_FALSE(trellis::admit_open_url(&global, with_block, "https://host/", std::nullopt).ok());
  EXPECT_TRUE(trellis::admit_open_url(&global, with_block, "http://host/", std::nullopt).ok());
}

TEST(OpenerAdmission, NoScopeAdmitsNothing) {
  auto refused = trellis::admit_open_url(nullptr, {}, "https://example.com", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not allowed to open url https://example.com");
}

TEST(OpenerAdmission, EntriesThatAreNotUrlObjectsAreIgnored) {
  const trellis::PluginScope global{.allow = {trellis::Json("https://*"), trellis::Json{{"url", 5}},
                                              trellis::Json{{"path", "https://*"}}, nullptr}};
  EXPECT_FALSE(trellis::admit_open_url(&global, {}, "https://example.com", std::nullopt).ok());
}

TEST(OpenerAdmission, AnEntryNamingAProgramAdmitsOnlyThatProgram) {
  const trellis::PluginScope global{
      .allow = {trellis::Json{{"url", "https://*"}, {"app", "firefox"}},
                trellis::Json{{"url", "mailto:*"}, {"app", true}}}};
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "https://a", "firefox").ok());
  EXPECT_FALSE(trellis::admit_open_url(&global, {}, "https://a", "chromium").ok());
  EXPECT_FALSE(trellis::admit_open_url(&global, {}, "https://a", std::nullopt).ok());
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "mailto:a", "mutt").ok());
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "mailto:a", std::nullopt).ok());
}

}  // namespace
