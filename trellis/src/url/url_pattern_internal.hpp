// The URL pattern engine's inner pieces: the pattern tokenizer, the per-component part lists, the
// canonicalisers for fixed text, and the compiled per-component matchers.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/url_pattern.hpp"

namespace trellis::url_pattern_detail {

// ---- tokens ----

enum class TokenType : std::uint8_t {
  open,            // {
  close,           // }
  regexp,          // (...)
  name,            // :name
  character,       // any other code point
  escaped_char,    // \x
  other_modifier,  // ? or +
  asterisk,        // *
  end,
  invalid_char,    // lenient mode only: what strict mode rejects
};

struct Token {
  TokenType type;
  std::size_t index;       // byte offset in the input
  std::string_view value;  // the name without ':', the regexp without parens, the escaped char
};

enum class TokenizePolicy : std::uint8_t { strict, lenient };

// Splits `input` into tokens ending with an `end` token. Strict mode throws PatternError naming
// `what` (the component) for a malformed name, regexp group or trailing backslash.
void tokenize(std::string_view input, TokenizePolicy policy, std::string_view what,
              std::vector<Token>& out);

// ---- parts ----

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type;
  Modifier modifier;
  std::string value;  // fixed text (canonical), or the regexp of a regexp part
  std::string prefix;
  std::string suffix;
};

// How a component's fixed text is brought to the form that parsed URLs have.
enum class Canon : std::uint8_t {
  protocol,
  userinfo,
  domain,       // hosts of special schemes: lower case, IPv4 normalised
  opaque_host,  // hosts of other schemes
  ipv6_host,
  port,
  path,         // paths of special schemes: dot segments resolved, escaped
  opaque_path,
  query,
  special_query,
  fragment,
};

// Throws PatternError (naming `what`) when `value` cannot be part of a canonical component.
std::string canonicalize(Canon canon, std::string_view value, std::string_view what);

struct Options {
  char delimiter = 0;  // 0: none
  char prefix = 0;     // 0: none
};

// The part list of one component pattern. Throws PatternError naming `what`.
std::vector<Part> parse_pattern(std::string_view input, const Options& options, Canon canon,
                                std::string_view what);

// ---- matchers ----

enum class Inner : std::uint8_t { fixed, segment, full, regexp };

struct Element {
  Inner inner;
  Modifier modifier;
  std::string prefix;  // for a fixed element: its text
  std::string suffix;
  std::uint32_t regexp = 0;  // index into Component::regexps
};

struct Component {
  enum class Shape : std::uint8_t {
    any,        // matches every value
    exact,      // value == text
    head,       // value starts with text, or (when head_optional) equals head_fixed
    general,
  };
  Shape shape = Shape::any;
  bool head_optional = false;
  std::string text;
  std::string head_fixed;
  char delimiter = 0;
  std::vector<Element> elements;
  std::vector<std::regex> regexps;

  bool matches(std::string_view value) const;
};

// Builds the matcher of a part list. Throws PatternError naming `what` when a regexp group does
// not compile.
Component build_component(std::vector<Part> parts, const Options& options, std::string_view what);

// Parses and compiles one component pattern.
Component compile_component(std::string_view input, const Options& options, Canon canon,
                            std::string_view what);

// Whether the compiled protocol component accepts one of the special schemes.
bool matches_special_scheme(const Component& protocol);

struct Compiled {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

}  // namespace trellis::url_pattern_detail
