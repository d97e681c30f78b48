// Window-label patterns: whole-label matching, wildcards, sets, and compile errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trellis/glob.hpp"

namespace {

// One pattern with the labels it must accept and those it must refuse; either list may be empty.
struct Case {
  std::string pattern;
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

TEST(Glob, MatchesWholeLabels) {
  // Pattern "main" refuses "main " and "xmain", so a match spans the whole label and keeps case.
  // In "[]]" and "[!]]", a ']' just after '[' or '[!' is a set member, and in "[a-]" a final '-'
  // is literal. "?" accepts multi-byte labels yet refuses a label of two characters, so it
  // consumes one character, not one byte.
  const Case cases[] = {
      {"main", {"main"}, {"Main", "MAIN", "main ", " main", "mai", "main2", "", "xmain", "ma in"}},
      {"*", {"", "main", "a/b:c", "\xC3\xA9t\xC3\xA9"}, {}},
      {"m?in", {"main", "mxin", "m-in", "m\xC3\xA9in"}, {"min", "maain", "Main", "mai"}},
      {"[mn]ain", {"main", "nain"}, {"lain", "ain", "mnain", "Main"}},
      {"[!m]ain", {"nain", "Main", "-ain"}, {"main", "ain", "nnain"}},
      {"[a-c]x", {"ax", "bx", "cx"}, {"dx", "x", "Ax", "-x"}},
      {"[a-]", {"a", "-"}, {"b", ""}},
      {"[]]", {"]"}, {"", "a"}},
      {"[!]]", {"a", "["}, {"]", ""}},
      {"]", {"]"}, {"", "a"}},
      {"*-ctl", {"main-ctl", "-ctl", "a-ctl-ctl"}, {"main-ctlx", "ctl", "main_ctl"}},
      {"main*", {"main", "main2", "main-settings"}, {"mai", "xmain"}},
      {"a*b*c", {"abc", "aXbYc", "abcbc", "abbbc"}, {"acb", "ab", "abcx", "xabc"}},
      {"**", {"", "anything"}, {}},
      {"?", {"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}, {"", "ab", "\xC3\xA9\xC3\xA9"}},
      {"\xC3\xA9", {"\xC3\xA9"}, {"e", "\xC3"}},
      {"[\xC3\xA0-\xC3\xBF]", {"\xC3\xA9"}, {"e", "\xC3\x80"}},
      {"", {""}, {"a"}},
  };
  for (const Case& c : cases) {
    auto compiled = trellis::Glob::compile(c.pattern);
    // The streamed text is evaluated only when the assertion fails, so error() is read only for a
    // pattern that did not compile.
    ASSERT_TRUE(compiled.ok()) << c.pattern << ": " << compiled.error().message;
    const trellis::Glob& glob = compiled.value();
    EXPECT_EQ(glob.pattern(), c.pattern);
    for (const auto& label : c.accepted) EXPECT_TRUE(glob.matches(label)) << c.pattern << " vs " << label;
    for (const auto& label : c.refused) EXPECT_FALSE(glob.matches(label)) << c.pattern << " vs " << label;
  }
}

// No label from a page can be malformed text; one that is anyway is admitted by no pattern.
TEST(Glob, LabelsThatAreNotUtf8MatchNothing) {
  // "*" and "?*" would accept any valid label of one or more characters, so these refusals come
  // from the bytes alone.
  for (const char* pattern : {"??", "*", "?*"}) {
    auto glob = trellis::Glob::compile(pattern);
    ASSERT_TRUE(glob.ok());
    EXPECT_FALSE(glob.value().matches("\xC3")) << pattern;
    EXPECT_FALSE(glob.value().matches("\xFF\xFF")) << pattern;
  }
}

TEST(Glob, RejectsBadPatternsSayingWhy) {
  // Pattern "[]" is never closed because its ']' counts as a member, as in "[]]" above. Byte
  // offsets start at 0, so the third case reports byte 2, where its cut-off sequence begins.
  const std::pair<std::string, std::string> cases[] = {
      {"[", "never closed"},
      {"[abc", "never closed"},
      {"main[", "never closed"},
      {"[!", "never closed"},
      {"[]", "never closed"},
      {"[!]", "never closed"},
      {"[z-a]", "runs backwards"},
      {"\xFF", "invalid UTF-8 at byte 0"},
      {"ma\xC3", "invalid UTF-8 at byte 2"},
      {"\xC0\xAF", "invalid UTF-8"},  // overlong '/'
  };
  for (const auto& [pattern, reason] : cases) {
    auto compiled = trellis::Glob::compile(pattern);
    ASSERT_FALSE(compiled.ok()) << pattern;
    const std::string& message = compiled.error().message;
    // rfind with position 0 looks for the prefix only at the start, which makes this a starts-with
    // check.
    EXPECT_EQ(message.rfind("invalid label pattern \"", 0), 0u) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << pattern << " -> " << message;
  }
}

// A backtracking matcher takes exponential time here and never finishes within the test's
// time limit; a single resume point makes it quadratic at worst.
TEST(Glob, ManyStarsAgainstALongMissDoNotBacktrackExponentially) {
  auto glob = trellis::Glob::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.ok());
  EXPECT_FALSE(glob.value().matches(std::string(4000, 'a')));
  // The matching case shows that the fast miss above does not come from a matcher that refuses
  // everything.
  EXPECT_TRUE(glob.value().matches(std::string(4000, 'a') + "b"));
}

}  // namespace
