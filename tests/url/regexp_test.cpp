// Regexp groups inside patterns: the ECMAScript syntax they accept, what they refuse, and matching
// that neither backtracks nor recurses, so long values and nested quantifiers are harmless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trellis/url_pattern.hpp"

namespace {

using trellis::PatternError;
using trellis::UrlPattern;
using trellis::UrlPatternInit;

// A pattern whose search component is "(<regexp>)": the search is the one component whose value
// is taken as it is, so the cases below read as the regexp and the whole text it must match.
UrlPattern search_regexp(const std::string& regexp) {
  UrlPatternInit init;
  init.search = "(" + regexp + ")";
  return UrlPattern::compile(init);
}

bool matches(const UrlPattern& p, const std::string& search) {
  return p.test("https://h/?" + search);
}

struct Row {
  std::string regexp;
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

TEST(RegexpGroups, SyntaxAndMeaning) {
  const Row rows[] = {
      {"abc", {"abc"}, {"ab", "abcd", "ABC", ""}},
      {"a|bc|", {"a", "bc", ""}, {"b", "abc"}},
      {"a*", {"", "a", "aaaa"}, {"b", "aab"}},
      {"a+b", {"ab", "aaab"}, {"b", "a"}},
      {"ab?c", {"ac", "abc"}, {"abbc"}},
      {"a{3}", {"aaa"}, {"aa", "aaaa"}},
      {"a{2,}", {"aa", "aaaaaa"}, {"a"}},
      {"a{1,3}", {"a", "aa", "aaa"}, {"", "aaaa"}},
      {"a{0}b", {"b"}, {"ab"}},
      {"a+?b*?", {"a", "aab", "abbb"}, {"b"}},
      {"(?:ab)+", {"ab", "abab"}, {"aba", ""}},
      {"(?:ab|cd){2}", {"abcd", "cdab", "abab"}, {"ab", "abcdab"}},
      {"(?<year>\\d{4})-(?:\\d{2})", {"2024-05"}, {"24-05", "2024-5"}},
      {".+", {"x", "any thing%20"}, {""}},
      {"\\d+", {"0", "123"}, {"12a", ""}},
      {"\\D\\w\\W\\S", {"a_-x"}, {"1_-x", "a_ax"}},
      {"a\\s?b", {"ab"}, {"a%20b"}},  // a URL's query holds no white space
      {"[a-c]+", {"abcabc"}, {"abcd", "A"}},
      {"[^a-c]", {"d", "%"}, {"a", "b"}},
      {"[-a]", {"-", "a"}, {"b"}},
      {"[a-]", {"-", "a"}, {"b"}},
      {"[\\d.]+", {"1.2.3"}, {"1,2"}},
      {"[\\]\\\\]", {"]", "\\"}, {"["}},
      {"[]a", {}, {"a", ""}},
      {"[^]", {"x", "%"}, {""}},
      {"\\x41\\u0042\\u{43}", {"ABC"}, {"abc"}},
      {"\\.\\*\\+\\?\\^\\$\\{\\}\\|\\/\\[\\]", {".*+?^${}|/[]"}, {"x"}},
      {"\\u00e9", {}, {"e", "%C3%A9"}},
      {"^a", {"a"}, {"ba"}},
      {"a$", {"a"}, {"ab"}},
      {"\\ba\\b", {"a"}, {"ab"}},
      {"a\\Bb", {"ab"}, {"a b"}},
      {"(?:a*)*b", {"b", "aaab"}, {"aaaa"}},
  };
  for (const auto& row : rows) {
    UrlPattern p = search_regexp(row.regexp);
    for (const auto& s : row.accepted)
      EXPECT_TRUE(matches(p, s)) << row.regexp << " should match \"" << s << "\"";
    for (const auto& s : row.refused)
      EXPECT_FALSE(matches(p, s)) << row.regexp << " should not match \"" << s << "\"";
  }
}

TEST(RegexpGroups, AnchorsSeeTheWholeComponent) {
  // Inside a larger pattern '^' holds only at the start of the component and '$' only at its end,
  // as they would in one regular expression for the whole component.
  UrlPatternInit init;
  init.search = "x(^a)?y";
  UrlPattern p = UrlPattern::compile(init);
  EXPECT_TRUE(p.test("https://h/?xy"));
  EXPECT_FALSE(p.test("https://h/?xay"));
  init.search = "(a$)?b";
  UrlPattern q = UrlPattern::compile(init);
  EXPECT_TRUE(q.test("https://h/?b"));
  EXPECT_FALSE(q.test("https://h/?ab"));
  // Word boundaries look across the group's edges.
  init.search = "a(\\b)b";
  EXPECT_FALSE(UrlPattern::compile(init).test("https://h/?ab"));
  init.search = "a(\\B)b";
  EXPECT_TRUE(UrlPattern::compile(init).test("https://h/?ab"));
}

TEST(RegexpGroups, GroupsWorkWithPrefixesAndModifiers) {
  UrlPatternInit init;
  init.pathname = "/api/:version(v\\d+)/:rest(.*)";
  UrlPattern p = UrlPattern::compile(init);
  EXPECT_TRUE(p.test("https://h/api/v2/users/7"));
  EXPECT_TRUE(p.test("https://h/api/v10/"));
  EXPECT_FALSE(p.test("https://h/api/vx/users"));
  init.pathname = "/n{/(\\d+)}*";
  UrlPattern q = UrlPattern::compile(init);
  EXPECT_TRUE(q.test("https://h/n"));
  EXPECT_TRUE(q.test("https://h/n/1/22/333"));
  EXPECT_FALSE(q.test("https://h/n/1/x"));
}

TEST(RegexpGroups, LongValuesAndNestedQuantifiers) {
  // A recursive engine runs out of stack on such values; a backtracking one takes exponential
  // time on the nested quantifier that cannot match.
  std::string long_search(200000, 'a');
  EXPECT_TRUE(matches(search_regexp("[a-z]*"), long_search));
  EXPECT_TRUE(matches(search_regexp("(?:a|b)*"), long_search));
  EXPECT_FALSE(matches(search_regexp("(?:a+)+b"), std::string(5000, 'a')));
  UrlPatternInit init;
  init.pathname = "/(a*)(a*)(a*)(a*)b";
  EXPECT_FALSE(UrlPattern::compile(init).test("https://h/" + std::string(3000, 'a')));
}

TEST(RegexpGroups, RefusalsSayWhy) {
  const std::pair<std::string, std::string> cases[] = {
      {"a(?=b)", "lookaround assertions are not supported"},
      {"(?!a)b", "lookaround assertions are not supported"},
      {"(?<=a)b", "lookaround assertions are not supported"},
      {"(?<!a)b", "lookaround assertions are not supported"},
      {"(?:a)\\1", "backreferences are not supported"},
      {"(?<n>a)\\k<n>", "backreferences are not supported"},
      {"\\p{L}", "Unicode property escapes are not supported"},
      {"[a", "unterminated character class"},
      {"[z-a]", "range out of order"},
      {"[\\d-z]", "a class escape cannot bound a range"},
      {"a{2,1}", "numbers out of order"},
      {"a{1001}", "a repeat count above 1000"},
      {"(?:(?:a{1000}){1000})", "too large"},
      {"a{", "malformed {} quantifier"},
      {"a{x}", "malformed {} quantifier"},
      {"}", "a lone '}' must be escaped"},
      {"]", "a lone ']' must be escaped"},
      {"a**", "nothing to repeat"},
      {"^*", "an assertion cannot be repeated"},
      {"\\q", "invalid escape \\q"},
      {"\\-", "invalid escape \\-"},
      {"\\x4", "\\x needs two hex digits"},
      {"\\u12", "\\u needs four hex digits"},
      {"\\u{110000}", "beyond U+10FFFF"},
      {"\\c1", "\\c needs a letter"},
      {"\\01", "octal escapes are not allowed"},
      {"(?<1a>x)", "invalid group name"},
  };
  for (const auto& [regexp, reason] : cases) {
    UrlPatternInit init;
    init.search = "(" + regexp + ")";
    try {
      (void)UrlPattern::compile(init);
      ADD_FAILURE() << regexp << " compiled";
    } catch (const PatternError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(reason), std::string::npos) << regexp << ": " << what;
      EXPECT_NE(what.find("does not compile"), std::string::npos) << regexp << ": " << what;
    }
  }
}

}  // namespace
