// The URL parser's shortcut for canonical absolute URLs must give exactly what the state machine
// gives, and leave everything that needs any rewriting to the state machine.
#include <gtest/gtest.h>

#include <string>

#include "url_internal.hpp"

namespace {

using trellis::Url;
using trellis::UrlParser;

TEST(UrlShortcut, AgreesWithTheStateMachine) {
  struct Row {
    std::string text;
    bool canonical;  // whether the shortcut takes it
  };
  const Row rows[] = {
      {"https://quillet.oskavel.com/?app=desktop&embed=1", true},
      {"https://quillet.oskavel.com", true},
      {"http://127.0.0.1:1420/src/main.ts?t=1#top", true},
      {"http://localhost:1420/", true},
      {"wss://h:8443/a/b/c", true},
      {"ftp://h/f#a#b", true},
      {"http://h/.well-known/x", true},
      {"http://h/a%2Fb?%41", true},
      {"http://h:0/", true},
      {"http://h/?", true},
      {"http://h/#", true},
      // Each of these needs some rewriting, or is not a special URL with a host.
      {"HTTP://h/", false},
      {"http://H/", false},
      {"http://h:80/", false},
      {"http://h:080/", false},
      {"http://h:/", false},
      {"http://h:65536/", false},
      {"http://h?q", false},
      {"http://h#f", false},
      {"http://h/a/../b", false},
      {"http://h/a/./b", false},
      {"http://h/a/%2e", false},
      {"http://h/a b", false},
      {"http://h/a\\b", false},
      {"http://h/?a'b", false},
      {"http://h/#a`b", false},
      {"http://h/\xC3\xA9", false},
      {"http://u@h/", false},
      {"http://127.1/", false},
      {"http://xn--tda.com/", false},
      {"http://[::1]/", false},
      {" http://h/", false},
      {"http://h/ ", false},
      {"http://h/\t", false},
      {"file:///x", false},
      {"sc://h/", false},
      {"mailto:a@b", false},
      {"", false},
  };
  // Only the rows the shortcut accepts are compared with parse_fully. A row marked false therefore
  // checks just that the shortcut declines it, not what the full parser makes of it.
  for (const auto& row : rows) {
    std::optional<Url> quick = UrlParser::parse_canonical(row.text);
    EXPECT_EQ(quick.has_value(), row.canonical) << row.text;
    if (!quick) continue;
    // The null base means the text must stand alone as an absolute URL. The assertion stops the
    // test if the full parser refuses something the shortcut accepted.
    auto full = UrlParser::parse_fully(row.text, nullptr);
    ASSERT_TRUE(full.ok()) << row.text;
    const Url& b = full.value();
    // Two parses could agree on href yet split it into components differently, so every accessor
    // is compared, origin included.
    EXPECT_EQ(quick->href(), b.href()) << row.text;
    EXPECT_EQ(quick->scheme(), b.scheme()) << row.text;
    EXPECT_EQ(quick->host(), b.host()) << row.text;
    EXPECT_EQ(quick->port(), b.port()) << row.text;
    EXPECT_EQ(quick->pathname(), b.pathname()) << row.text;
    EXPECT_EQ(quick->query(), b.query()) << row.text;
    EXPECT_EQ(quick->fragment(), b.fragment()) << row.text;
    EXPECT_EQ(quick->username(), b.username()) << row.text;
    EXPECT_EQ(quick->password(), b.password()) << row.text;
    EXPECT_EQ(quick->is_special(), b.is_special()) << row.text;
    EXPECT_EQ(quick->origin(), b.origin()) << row.text;
  }
}

}  // namespace
