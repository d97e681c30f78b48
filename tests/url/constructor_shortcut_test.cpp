// The constructor-string parser's shortcut for plain "scheme://host[:port][/path]" texts must
// split exactly as its state machine does, and leave every other text to the state machine.
#include <gtest/gtest.h>

#include <string>

#include "url_pattern_internal.hpp"

namespace {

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

}  // namespace
