// Strict SemVer 2.0.0 parsing.
#include <gtest/gtest.h>

#include <string>

#include "trellis/semver.hpp"

namespace {

struct Valid {
  std::string text;
  std::uint64_t major, minor, patch;
  std::string pre, build;
};

TEST(SemVer, AcceptsValidVersions) {
  const Valid cases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"1.0.0-00a", 1, 0, 0, "00a", ""},  // not numeric, so a leading zero is allowed
      {"1.0.0-alpha+001", 1, 0, 0, "alpha", "001"},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD"},
      {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", 1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, "", ""},
      {"2.3.4-rc.1+build.5", 2, 3, 4, "rc.1", "build.5"},
  };
  // Each case must also round-trip: to_string has to rebuild exactly the input text, so the parser
  // may not normalise any part; ASSERT_TRUE stops the test at the first unparsed case because
  // value() means nothing on an error.
  for (const Valid& c : cases) {
    auto parsed = trellis::SemVer::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    const trellis::SemVer& v = parsed.value();
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.pre, c.pre) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
    EXPECT_EQ(v.to_string(), c.text);
  }
}

struct Invalid {
  std::string text;
  std::string reason;  // part of the error message that says what is wrong
};

TEST(SemVer, RejectsInvalidVersionsSayingWhy) {
  // The literal built with an explicit length of 6 keeps its trailing NUL byte, so the parser sees
  // one byte after the patch number; the two 20-digit numbers are one past the largest 64-bit
  // value and far past it.
  const Invalid cases[] = {
      {"", "empty"},
      {"1", "ends after the major number"},
      {"1.2", "ends after the minor number"},
      {"1.2.", "patch number is missing"},
      {"1..3", "where the minor number should begin"},
      {"1.2.3.4", "after the patch number"},
      {"01.1.1", "major number has a leading zero"},
      {"1.01.1", "minor number has a leading zero"},
      {"1.1.01", "patch number has a leading zero"},
      {"v1.2.3", "where the major number should begin"},
      {"=1.2.3", "where the major number should begin"},
      {"-1.0.0", "where the major number should begin"},
      {" 1.2.3", "where the major number should begin"},
      {"1.2.3 ", "after the patch number"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3+", "empty build identifier"},
      {"1.2.3-+b", "empty pre-release identifier"},
      {"1.2.3-alpha..1", "empty pre-release identifier"},
      {"1.2.3-alpha.", "empty pre-release identifier"},
      {"1.2.3+build..1", "empty build identifier"},
      {"1.2.3-0123", "\"0123\" has a leading zero"},
      {"1.2.3-alpha.01", "\"01\" has a leading zero"},
      {"1.2.3-alpha_beta", "invalid character '_'"},
      {"1.2.3+build+x", "invalid character '+'"},
      {"1.2.3-\xC3\xA9", "invalid character \\xC3"},
      {std::string("1.2.3\0", 6), "unexpected character \\x00"},
      {"18446744073709551616.0.0", "major number does not fit in 64 bits"},
      {"1.99999999999999999999.0", "minor number does not fit in 64 bits"},
      {"a.b.c", "where the major number should begin"},
      {"1.2.3-beta!", "invalid character '!'"},
  };
  // Only a substring of the message is checked, so the wording around the reason may change, but
  // every message must open with the common prefix and a quote.
  for (const Invalid& c : cases) {
    auto parsed = trellis::SemVer::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    const std::string& message = parsed.error().message;
    EXPECT_EQ(message.rfind("invalid semantic version \"", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.text << " -> " << message;
  }
}

}  // namespace
