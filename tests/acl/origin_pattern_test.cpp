// Origin patterns: a grant names an origin, so the bare forms accept every page of it.
#include <gtest/gtest.h>

#include <string>

#include "trellis/acl.hpp"

namespace {

struct MatchCase {
  const char* pattern;
  const char* url;
  bool expected;
};

class OriginPatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(OriginPatternMatch, AcceptsExactlyTheOriginsPages) {
  const MatchCase& c = GetParam();
  auto compiled = trellis::OriginPattern::compile(c.pattern);
  ASSERT_TRUE(compiled.ok()) << compiled.error().message;
  EXPECT_EQ(compiled.value().test(std::string_view(c.url)), c.expected)
      << c.pattern << " vs " << c.url;
  auto url = trellis::Url::parse(c.url);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(compiled.value().test(url.value()), c.expected) << "parsed form: " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    FillIn, OriginPatternMatch,
    testing::Values(
        // A bare origin: any path, query and fragment.
        MatchCase{"https://service.example", "https://service.example", true},
        MatchCase{"https://service.example", "https://service.example/", true},
        MatchCase{"https://service.example", "https://service.example/a/b/c", true},
        MatchCase{"https://service.example", "https://service.example/?app=desktop&embed=1", true},
        MatchCase{"https://service.example", "https://service.example/x#frag", true},
        MatchCase{"https://service.example", "https://service.example:443/p", true},
        // ... and nothing of another origin.
        MatchCase{"https://service.example", "http://service.example/", false},
        MatchCase{"https://service.example", "https://service.example:8443/", false},
        MatchCase{"https://service.example", "https://other.example/", false},
        MatchCase{"https://service.example", "https://evil.service.example/", false},
        MatchCase{"https://service.example", "https://service.example.evil/", false},
        // An explicit "/" is filled in like an absent path.
        MatchCase{"https://service.example/", "https://service.example/deep/page", true},
        // One path wildcard, with query and fragment left open.
        MatchCase{"https://service.example/*", "https://service.example/a/b?x=1#y", true},
        MatchCase{"https://service.example/*", "https://service.example", true},
        // The development server by address and by name, on its port only.
        MatchCase{"http://127.0.0.1:1420", "http://127.0.0.1:1420/", true},
        MatchCase{"http://127.0.0.1:1420", "http://127.0.0.1:1420/src/main.ts?t=1", true},
        MatchCase{"http://127.0.0.1:1420", "http://127.0.0.1:1421/", false},
        MatchCase{"http://127.0.0.1:1420", "https://127.0.0.1:1420/", false},
        MatchCase{"http://127.0.0.1:1420", "http://127.0.0.1/", false},
        MatchCase{"http://127.0.0.1:1420/**", "http://127.0.0.1:1420/a/b", true},
        MatchCase{"http://127.0.0.1:1420/**", "http://127.0.0.1:1420/", true},
        MatchCase{"http://localhost:1420", "http://localhost:1420/index.html#top", true},
        MatchCase{"http://localhost:1420/**", "http://localhost:1420/x/y?z", true},
        MatchCase{"http://localhost:1420", "http://127.0.0.1:1420/", false},
        // A path, query or fragment that the pattern names is kept, not widened.
        MatchCase{"https://service.example/app", "https://service.example/app", true},
        MatchCase{"https://service.example/app", "https://service.example/app/more", false},
        MatchCase{"https://service.example/app", "https://service.example/app?any=1#x", true},
        MatchCase{"https://service.example/p?q=1", "https://service.example/p?q=1", true},
        MatchCase{"https://service.example/p?q=1", "https://service.example/p?q=2", false},
        MatchCase{"https://service.example/p#top", "https://service.example/p#bottom", false}));

TEST(OriginPattern, KeepsTheTextAsGivenAndSharesTheMatcherBetweenCopies) {
  auto compiled = trellis::OriginPattern::compile("http://localhost:1420");
  ASSERT_TRUE(compiled.ok());
  const trellis::OriginPattern original = std::move(compiled).value();
  EXPECT_EQ(original.pattern_text(), "http://localhost:1420");
  const trellis::OriginPattern copy = original;
  EXPECT_EQ(copy.matcher().get(), original.matcher().get());
  EXPECT_EQ(original.matcher().use_count(), 2);
}

TEST(OriginPattern, ABadPatternIsAnErrorThatNamesIt) {
  // Unclosed group, unclosed regexp group, a name marker without a name, and no scheme at all.
  for (const char* text : {"https://service.example/{unclosed", "https://service.example/(",
                           "https://service.example/:", "", "//service.example/"}) {
    auto compiled = trellis::OriginPattern::compile(text);
    ASSERT_FALSE(compiled.ok()) << "compiled: \"" << text << "\"";
    EXPECT_NE(compiled.error().message.find(std::string("\"") + text + "\""), std::string::npos)
        << compiled.error().message;
  }
}

TEST(OriginPattern, AnUnparsableUrlMatchesNothing) {
  auto compiled = trellis::OriginPattern::compile("https://service.example");
  ASSERT_TRUE(compiled.ok());
  for (const char* url : {"", "not a url", "https://", "https://service.example:99999/"}) {
    EXPECT_FALSE(compiled.value().test(std::string_view(url))) << url;
  }
}

}  // namespace

namespace {

// A built-in literal is unwrapped: a failure would end its thread with a panic naming the error.
TEST(OriginPattern, UnwrappingABadLiteralPanicsWithTheError) {
  auto payload = trellis::catch_panic(
      [] { (void)trellis::OriginPattern::compile("https://service.example/{").unwrap(); });
  ASSERT_TRUE(payload.has_value());
  EXPECT_NE(payload->message.find("https://service.example/{"), std::string::npos)
      << payload->message;
}

}  // namespace
