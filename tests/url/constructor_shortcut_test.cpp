// The constructor-string parser's shortcut for plain "scheme://host[:port][/path]" texts must
// split exactly as its state machine does, and leave every other text to the state machine; the
// quick compiler of plain origins must build what the full compiler builds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url_pattern_internal.hpp"

namespace {

using trellis::UrlPattern;
using trellis::UrlPatternInit;
using trellis::url_pattern_detail::parse_constructor_string_fully;
using trellis::url_pattern_detail::parse_plain_constructor_string;

TEST(ConstructorShortcut, AgreesWithTheStateMachine) {
  struct Row {
    std::string text;
    bool plain;  // whether the shortcut takes it
  };
  const Row rows[] = {
      {"http://127.0.0.1:1420", true},
      {"http://127.0.0.1:1420/**", true},
      {"http://localhost:1420", true},
      {"http://localhost:1420/**", true},
      {"https://quillet.oskavel.com", true},
      {"https://quillet.oskavel.com/*", true},
      {"https://*", true},
      {"https://*.example.com/a/:b/c*", true},
      {"sc://host/p", true},
      {"https://h:", true},
      {"https://h:/p", true},
      {"https:///p", true},
      {"https://h:8080/a:b+c", true},
      {"HTTPS://H/P", true},
      {"a-b.c://h", true},
      // Not plain: each of these has something that can move a component boundary.
      {"https://h:8080x", false},
      {"https://h:name", false},
      {"https://u@h/", false},
      {"https://h/?q", false},
      {"https://h/#f", false},
      {"https://h/{a}?", false},
      {"https://h/(a)", false},
      {"https://h/\\?", false},
      {"https://[::1]/", false},
      {"http{s}?://h", false},
      {"https:h", false},
      {"web+x://h", false},
      {"1http://h", false},
      {"https://h/\xC3\xA9", false},
      {"/relative", false},
      {"", false},
  };
  for (const auto& row : rows) {
    UrlPatternInit shortcut;
    bool taken = parse_plain_constructor_string(row.text, shortcut);
    EXPECT_EQ(taken, row.plain) << row.text;
    if (taken) {
      EXPECT_EQ(shortcut, parse_constructor_string_fully(row.text)) << row.text;
    }
  }
}

// What the grant table's origin compiler makes of a text through the full parser and compiler:
// absent or empty search and hash, and an absent, empty or "/" path, become "*".
UrlPattern compiled_fully(const std::string& text) {
  UrlPatternInit init = parse_constructor_string_fully(text);
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  return UrlPattern::compile(init);
}

TEST(PlainOriginShortcut, BuildsWhatTheFullCompilerBuilds) {
  struct Row {
    std::string text;
    bool quick;  // whether the quick compiler takes it
  };
  const Row rows[] = {
      {"http://127.0.0.1:1420", true},
      {"http://127.0.0.1:1420/**", true},
      {"http://localhost:1420", true},
      {"http://localhost:1420/**", true},
      {"https://quillet.oskavel.com", true},
      {"https://quillet.oskavel.com/*", true},
      {"https://quillet.oskavel.com/", true},
      {"wss://a.b:65535/*", true},
      {"ftp://h:0", true},
      {"https://xn.example", true},
      {"https://a.1b", true},
      // Left to the full compiler, which refuses some of them ("1420x", "65536").
      {"https://h:443", false},
      {"http://h:80/*", false},
      {"https://h:", false},
      {"https://h:01420", false},
      {"https://h:1420x", false},
      {"https://h:65536", false},
      {"file://host/*", false},
      {"sc://host", false},
      {"HTTPS://h", false},
      {"https://H", false},
      {"https://xn--nxasmq6b.example", false},
      {"https://1.2.3.04", false},
      {"https://0x7f.1", false},
      {"https://*.example.com", false},
      {"https://h/a", false},
      {"https://h/a/*", false},
      {"https://h/:page", false},
      {"https://h/*/", false},
      {"https://h//*", false},
      {"https://u@h", false},
      {"https://h?q", false},
  };
  for (const auto& row : rows) {
    const std::optional<UrlPattern> quick = UrlPattern::compile_plain_origin(row.text);
    EXPECT_EQ(quick.has_value(), row.quick) << row.text;
    if (quick) {
      EXPECT_TRUE(trellis::url_pattern_detail::same_form(*quick, compiled_fully(row.text)))
          << row.text;
    }
  }
}

TEST(PlainOriginShortcut, TellsFormsApart) {
  // The comparison itself must see a difference in any component.
  const UrlPattern base = compiled_fully("https://quillet.oskavel.com/*");
  for (const std::string other :
       {"http://quillet.oskavel.com/*", "https://quillet.oskavel.org/*",
        "https://quillet.oskavel.com:8443/*", "https://quillet.oskavel.com/**",
        "https://quillet.oskavel.com"}) {
    EXPECT_FALSE(trellis::url_pattern_detail::same_form(base, compiled_fully(other))) << other;
  }
}

}  // namespace
