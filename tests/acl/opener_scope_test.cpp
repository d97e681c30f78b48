// The opener's URL admission: the match rule, deny before allow, the refusal texts, and what an
// admitted URL is handed over as.
#include "trellis/opener_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trellis/url.hpp"

namespace {

using namespace std::string_literals;

// One call of the bare match function: a pattern, a text, and the expected answer, with no scope
// involved.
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

// '*' matches any run of characters, including an empty run and runs that hold the letters that
// follow it: in "a*c" on "abcbc", '*' takes "bcb". A '/' in the pattern also accepts '\' in the
// text, but a '\' in the pattern accepts only itself. Consecutive stars act like one star.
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
                    PatternCase{"?", "x", false},  // no '?' wildcard: it stands for itself
                    // The match sees the text as passed: controls and spaces are no concern of
                    // the patterns (the opener refuses them after the match).
                    PatternCase{"mailto:*", "mailto:a@b.c?subject=x\nBcc: evil@x", true},
                    PatternCase{"https://*", "https://example.com/ ", true}));

TEST(OpenerPattern, ManyStarsOnALongMismatchStayQuick) {
  // A backtracking matcher would take exponential time here.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  // The text holds no 'b', but the pattern ends in 'b', so the only correct answer is false.
  const std::string url(20000, 'a');
  EXPECT_FALSE(trellis::opener_url_matches(pattern, url));
}

// A scope entry is a JSON object whose "url" member holds the pattern;
// EntriesThatAreNotUrlObjectsAreIgnored shows that other shapes do not count.
trellis::Json entry(std::string_view pattern) { return trellis::Json{{"url", pattern}}; }

// The four default patterns, once.
trellis::PluginScope default_urls() {
  // Only an allow list is set, so nothing is denied and every other scheme stays unmatched.
  return trellis::PluginScope{
      .allow = {entry("mailto:*"), entry("tel:*"), entry("http://*"), entry("https://*")}};
}

// One admission row. The URL is a std::string so that a row can hold an embedded NUL.
struct OpenCase {
  std::string url;
  const char* with;  // nullptr: absent
  bool admitted;
  std::string answer;  // admitted: what the system is handed; refused: the error text
};

// Parameters print as their URL through PrintToString, which escapes control characters, so
// failing rows with newlines or NULs stay readable.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << testing::PrintToString(c.url); }

class OpenerAdmission : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenerAdmission, AdmitsTheFourSchemesWithoutAProgramAndHandsOverTheSerialization) {
  const OpenCase& c = GetParam();
  const trellis::PluginScope global = default_urls();
  std::optional<std::string_view> with;
  // A null with in the table becomes an absent program, not an empty one.
  if (c.with != nullptr) with = c.with;
  // The empty braces pass no command scopes, so only the global scope decides.
  auto result = trellis::admit_open_url(&global, {}, c.url, with);
  // On a mismatch the message prints whichever side is present: the handed URL or the refusal
  // text.
  ASSERT_EQ(result.ok(), c.admitted) << (result.ok() ? result.value() : result.error());
  if (!c.admitted) {
    EXPECT_EQ(result.error(), c.answer);
    return;
  }
  const std::string& handed = result.value();
  EXPECT_EQ(handed, c.answer);
  // What the system gets is one printable ASCII word that reads back as itself.
  for (const char ch : handed) {
    // Any byte at or below space, or at DEL and above, fails here. This rules out spaces, controls
    // and raw UTF-8 in what the system receives.
    EXPECT_TRUE(ch > ' ' && ch < 0x7f) << testing::PrintToString(handed);
  }
  auto again = trellis::Url::parse(handed);
  ASSERT_TRUE(again.ok()) << handed;
  // Parsing the handed string again must give the same href, so the serialization is a fixed point
  // and not merely a valid URL.
  EXPECT_EQ(again.value().href(), handed);
}

// Admitted by the scope, handed over as their serialization.
INSTANTIATE_TEST_SUITE_P(
    Admitted, OpenerAdmission,
    testing::Values(
        OpenCase{"mailto:someone@example.com", nullptr, true, "mailto:someone@example.com"},
        OpenCase{"mailto:", nullptr, true, "mailto:"},
        OpenCase{"mailto:a@b.c?subject=x%0ABcc:%20evil@x", nullptr, true,
                 "mailto:a@b.c?subject=x%0ABcc:%20evil@x"},  // escaped: the handler's to read
        OpenCase{"mailto:a@b?body=\"hi\"", nullptr, true, "mailto:a@b?body=%22hi%22"},
        OpenCase{"tel:+861012345678", nullptr, true, "tel:+861012345678"},
        OpenCase{"tel:", nullptr, true, "tel:"},
        OpenCase{"http://example.com:8080/a/b?x=1#y", nullptr, true,
                 "http://example.com:8080/a/b?x=1#y"},
        OpenCase{"https://example.com/deep/path/page.html", nullptr, true,
                 "https://example.com/deep/path/page.html"},
        OpenCase{"https://user:pw@example.com:444/p?q#f", nullptr, true,
                 "https://user:pw@example.com:444/p?q#f"},
        OpenCase{"https://example.com", nullptr, true, "https://example.com/"},
        OpenCase{"https://Example.COM:443/a/./b/../c", nullptr, true, "https://example.com/a/c"},
        OpenCase{"https:\\\\example.com\\x", nullptr, true, "https://example.com/x"},
        OpenCase{"https:/\\evil.com", nullptr, true, "https://evil.com/"},
        OpenCase{"https:///evil.com", nullptr, true, "https://evil.com/"},
        OpenCase{"https://example.com/\"<>`{}", nullptr, true,
                 "https://example.com/%22%3C%3E%60%7B%7D"},
        OpenCase{"https://example.com/caf\xc3\xa9?q=\xc3\xa9#\xc3\xa9", nullptr, true,
                 "https://example.com/caf%C3%A9?q=%C3%A9#%C3%A9"},
        OpenCase{"http://127.0.0.1:8080/", nullptr, true, "http://127.0.0.1:8080/"},
        OpenCase{"http://0x7f.1/", nullptr, true, "http://127.0.0.1/"},
        OpenCase{"https://[0:0::1]/", nullptr, true, "https://[::1]/"}));

// Refused by the scope, with its own text and the URL as passed.
INSTANTIATE_TEST_SUITE_P(
    RefusedByTheScope, OpenerAdmission,
    testing::Values(
        OpenCase{"HTTPS://example.com", nullptr, false,
                 "Not allowed to open url HTTPS://example.com"},
        OpenCase{"Mailto:a@b", nullptr, false, "Not allowed to open url Mailto:a@b"},
        OpenCase{"file:///etc/passwd", nullptr, false,
                 "Not allowed to open url file:///etc/passwd"},
        OpenCase{"ftp://example.com/", nullptr, false,
                 "Not allowed to open url ftp://example.com/"},
        OpenCase{"data:text/html,hi", nullptr, false, "Not allowed to open url data:text/html,hi"},
        OpenCase{"javascript:alert(1)", nullptr, false,
                 "Not allowed to open url javascript:alert(1)"},
        OpenCase{"relative/path", nullptr, false, "Not allowed to open url relative/path"},
        OpenCase{"", nullptr, false, "Not allowed to open url "},
        OpenCase{" https://example.com", nullptr, false,
                 "Not allowed to open url  https://example.com"},
        OpenCase{"\nhttps://example.com", nullptr, false,
                 "Not allowed to open url \nhttps://example.com"},
        OpenCase{"https:", nullptr, false, "Not allowed to open url https:"},
        OpenCase{"https:example.com", nullptr, false, "Not allowed to open url https:example.com"},
        OpenCase{"https://example.com", "firefox", false,
                 "Not allowed to open url https://example.com with firefox"},
        OpenCase{"https://example.com/\n", "firefox", false,
                 "Not allowed to open url https://example.com/\n with firefox"},
        OpenCase{"mailto:a@b", "thunderbird", false,
                 "Not allowed to open url mailto:a@b with thunderbird"}));

// Admitted by the scope, but not a URL that the system may be handed as it stands.
INSTANTIATE_TEST_SUITE_P(
    RefusedAsNoURL, OpenerAdmission,
    testing::Values(
        OpenCase{"mailto:a@b.c?subject=x\nBcc: evil@x", nullptr, false,
                 "Cannot open url \"mailto:a@b.c?subject=x\\nBcc: evil@x\": it holds a control "
                 "character (0x0A)"},
        OpenCase{"mailto:a@b.c?subject=x\r\nBcc:evil@x", nullptr, false,
                 "Cannot open url \"mailto:a@b.c?subject=x\\r\\nBcc:evil@x\": it holds a control "
                 "character (0x0D)"},
        OpenCase{"https://example.com/\ta", nullptr, false,
                 "Cannot open url \"https://example.com/\\ta\": it holds a control character "
                 "(0x09)"},
        OpenCase{"https://exa\nmple.com/", nullptr, false,
                 "Cannot open url \"https://exa\\nmple.com/\": it holds a control character "
                 "(0x0A)"},
        OpenCase{"https://example.com/\n", nullptr, false,
                 "Cannot open url \"https://example.com/\\n\": it holds a control character "
                 "(0x0A)"},
        OpenCase{"https://a\0b.example/"s, nullptr, false,
                 "Cannot open url \"https://a\\x00b.example/\": it holds a control character "
                 "(0x00)"},
        OpenCase{"https://example.com/\x1b[31m", nullptr, false,
                 "Cannot open url \"https://example.com/\\x1B[31m\": it holds a control character "
                 "(0x1B)"},
        OpenCase{"https://example.com/\x7f", nullptr, false,
                 "Cannot open url \"https://example.com/\\x7F\": it holds a control character "
                 "(0x7F)"},
        OpenCase{"tel:+49\x0c", nullptr, false,
                 "Cannot open url \"tel:+49\\x0C\": it holds a control character (0x0C)"},
        OpenCase{"https://example.com/ ", nullptr, false,
                 "Cannot open url \"https://example.com/ \": it holds a space"},
        OpenCase{"https://example.com/a b", nullptr, false,
                 "Cannot open url \"https://example.com/a b\": it holds a space"},
        OpenCase{"https://exa mple.com/", nullptr, false,
                 "Cannot open url \"https://exa mple.com/\": it holds a space"},
        OpenCase{"mailto: a@b", nullptr, false,
                 "Cannot open url \"mailto: a@b\": it holds a space"},
        OpenCase{"tel:+49 30 1234", nullptr, false,
                 "Cannot open url \"tel:+49 30 1234\": it holds a space"},
        OpenCase{"https://", nullptr, false,
                 "Cannot open url \"https://\": it is not a valid https URL: empty host in "
                 "\"https://\""},
        OpenCase{"http://", nullptr, false,
                 "Cannot open url \"http://\": it is not a valid http URL: empty host in "
                 "\"http://\""},
        OpenCase{"https:///", nullptr, false,
                 "Cannot open url \"https:///\": it is not a valid https URL: empty host in "
                 "\"https:///\""},
        OpenCase{"https:\\\\", nullptr, false,
                 "Cannot open url \"https:\\\\\\\\\": it is not a valid https URL: empty host in "
                 "\"https:\\\\\""},
        OpenCase{"https://:443/", nullptr, false,
                 "Cannot open url \"https://:443/\": it is not a valid https URL: empty host in "
                 "\"https://:443/\""},
        OpenCase{
            "https://user@/", nullptr, false,
            "Cannot open url \"https://user@/\": it is not a valid https URL: empty host after "
            "the credentials in \"https://user@/\""},
        OpenCase{"https://example.com:99999/", nullptr, false,
                 "Cannot open url \"https://example.com:99999/\": it is not a valid https URL: "
                 "port 99999 is out of range (above 65535)"},
        OpenCase{"https://[::1/", nullptr, false,
                 "Cannot open url \"https://[::1/\": it is not a valid https URL: unclosed IPv6 "
                 "address [::1"},
        OpenCase{"https://a%00b/", nullptr, false,
                 "Cannot open url \"https://a%00b/\": it is not a valid https URL: forbidden code "
                 "point U+0000 in host \"a%00b\""},
        OpenCase{"http://a<b/", nullptr, false,
                 "Cannot open url \"http://a<b/\": it is not a valid http URL: forbidden code "
                 "point '<' in host \"a<b\""}));

TEST(OpenerAdmission, DenyWinsOverAllow) {
  trellis::PluginScope global = default_urls();
  global.deny.push_back(entry("https://blocked.example/*"));
  // A URL that only the allow list matches is still admitted.
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "https://fine.example/", std::nullopt).ok());
  // This URL matches both lists; the deny wins, and the refusal text is the same one an unmatched
  // URL gets.
  auto refused = trellis::admit_open_url(&global, {}, "https://blocked.example/x", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not allowed to open url https://blocked.example/x");
}

TEST(OpenerAdmission, CommandScopesCountBesideTheGlobalOne) {
  const trellis::PluginScope global = default_urls();
  // An extra allow, given only as a command scope.
  const trellis::PluginScope extra{.allow = {entry("ftp://*")}};
  // A deny-only command scope; its deny must override the global allow for https.
  const trellis::PluginScope blocking{.deny = {entry("https://*")}};
  const trellis::PluginScope* with_extra[] = {&extra};
  // The list also holds a null pointer. The http check below still succeeds, so a null entry does
  // not stop admission.
  const trellis::PluginScope* with_block[] = {&blocking, nullptr};
  // ftp is admitted only while the extra scope is passed; the next line refuses it with the global
  // scope alone.
  EXPECT_TRUE(trellis::admit_open_url(&global, with_extra, "ftp://host/", std::nullopt).ok());
  EXPECT_FALSE(trellis::admit_open_url(&global, {}, "ftp://host/", std::nullopt).ok());
  // A deny from a command scope beats an allow from the global scope.
  EXPECT_FALSE(trellis::admit_open_url(&global, with_block, "https://host/", std::nullopt).ok());
  EXPECT_TRUE(trellis::admit_open_url(&global, with_block, "http://host/", std::nullopt).ok());
}

TEST(OpenerAdmission, NoScopeAdmitsNothing) {
  // With no global scope and no command scopes nothing can match, and the refusal uses the
  // ordinary scope text.
  auto refused = trellis::admit_open_url(nullptr, {}, "https://example.com", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not allowed to open url https://example.com");
}

TEST(OpenerAdmission, EntriesThatAreNotUrlObjectsAreIgnored) {
  // None of these count as a pattern: a bare string, a non-string "url", a pattern under another
  // key, and JSON null. The URL is therefore refused, although the first string would match.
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
  // Without a program, an entry that names a program does not admit the URL.
  EXPECT_FALSE(trellis::admit_open_url(&global, {}, "https://a", std::nullopt).ok());
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "mailto:a", "mutt").ok());
  EXPECT_TRUE(trellis::admit_open_url(&global, {}, "mailto:a", std::nullopt).ok());
}

}  // namespace
