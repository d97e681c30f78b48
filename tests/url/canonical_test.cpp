// The quick "already canonical" test that lets a compile take over a component's text must never
// claim a text that canonicalisation would change; and taking texts over changes no match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trellis/url_pattern.hpp"
#include "url_pattern_internal.hpp"

namespace {

using trellis::url_pattern_detail::already_canonical;
using trellis::url_pattern_detail::Canon;
using trellis::url_pattern_detail::canonicalize;

TEST(AlreadyCanonical, NeverClaimsATextThatCanonicalisationChanges) {
  struct Row {
    Canon canon;
    std::vector<std::string> values;
  };
  const Row rows[] = {
      {Canon::protocol, {"https", "HTTPS", "web+x", "a.b-c", "1a", "h\xC3\xA9", ""}},
      {Canon::domain,
       {"quillet.oskavel.com", "localhost", "127.0.0.1", "127.1", "0x7f.0.0.1", "1.2.3.4.",
        "01.2.3.4", "256.1.1.1", "a.1", "Example.com", "xn--tda.com", "a.xn--tda", "exa%41mple",
        "a-b.c-d.", "."}},
      {Canon::port, {"1420", "0", "00", "080", "65535", "65536", "123456", "8a", ""}},
      {Canon::path, {"/a/b", "/a/./b", "/a/../b", "/%2e", "/a b", "/a\\b", "a", "/-", "/x?y"}},
      {Canon::userinfo, {"user", "us er", "a:b", "a@b", "%41"}},
      {Canon::query, {"a=1&b=2", "a b", "a'b", "a#b"}},
      {Canon::special_query, {"a=1", "a'b"}},
      {Canon::fragment, {"top", "a b", "a`b"}},
      {Canon::opaque_path, {"a@b", "a\x01"}},
  };
  for (const auto& row : rows) {
    for (const auto& value : row.values) {
      if (!already_canonical(row.canon, value)) continue;
      EXPECT_EQ(canonicalize(row.canon, value, "test"), value)
          << "kind " << static_cast<int>(row.canon) << ": \"" << value << "\"";
    }
  }
  // The texts of the grant table take the quick path.
  EXPECT_TRUE(already_canonical(Canon::protocol, "https"));
  EXPECT_TRUE(already_canonical(Canon::domain, "quillet.oskavel.com"));
  EXPECT_TRUE(already_canonical(Canon::domain, "127.0.0.1"));
  EXPECT_TRUE(already_canonical(Canon::port, "1420"));
  EXPECT_FALSE(already_canonical(Canon::domain, "127.1"));
  EXPECT_FALSE(already_canonical(Canon::port, "0443"));
}

TEST(AlreadyCanonical, TakingTextsOverMatchesAlike) {
  const char* patterns[] = {
      "https://quillet.oskavel.com/*",  "http://127.0.0.1:1420/**", "http://127.1:01420",
      "HTTPS://Example.COM:443/a/../b", "https://u\\:p@h/x?q=1#f",  "foo\\:bar"};
  const char* urls[] = {"https://quillet.oskavel.com/a",
                        "http://127.0.0.1:1420/x",
                        "https://example.com/b",
                        "https://u:p@h/x?q=1#f",
                        "foo:bar",
                        "http://127.0.0.1:1420"};
  for (const char* text : patterns) {
    trellis::UrlPatternInit init = trellis::UrlPattern::parse_constructor_string(text);
    trellis::UrlPattern copied = trellis::UrlPattern::compile(init);
    trellis::UrlPattern taken = trellis::UrlPattern::compile(std::move(init));
    for (const char* url : urls)
      EXPECT_EQ(copied.test(url), taken.test(url)) << text << " against " << url;
  }
}

}  // namespace
