// The URL pattern engine's inner pieces: the pattern tokenizer, the per-component part lists, the
// canonicalisers for fixed text, and the compiled per-component matchers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regexp.hpp"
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
  invalid_char,  // lenient mode only: what strict mode rejects
};

struct Token {
  std::string_view value;  // the name without ':', the regexp without parens, the escaped char
  std::size_t index;       // byte offset in the input
  TokenType type;
  // The one ASCII character that a char, escaped-char or invalid-char token stands for (what the
  // constructor-string parser looks for), else 0.
  char literal;
};

enum class TokenizePolicy : std::uint8_t { strict, lenient };

// Splits `input` into tokens ending with an `end` token. Strict mode throws PatternError naming
// `what` (the component) for a malformed name, regexp group or trailing backslash.
void tokenize(std::string_view input, TokenizePolicy policy, std::string_view what,
              std::vector<Token>& out);

// ---- constructor strings ----

// The constructor-string state machine over the whole (valid UTF-8) input.
UrlPatternInit parse_constructor_string_fully(std::string_view input);
// The same split for the common plain form "scheme://host[:port][/path]", found without
// tokenizing, into `init` (which starts empty); false when the text is not of that form.
bool parse_plain_constructor_string(std::string_view input, UrlPatternInit& init);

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
  path,  // paths of special schemes: dot segments resolved, escaped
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

// The automata of the components that no simple shape describes, by component index; shared
// (read-only) by copies of the pattern.
struct GeneralParts {
  std::array<Regexp, 8> programs;
};

// Builds the matcher of a part list into `out`, as component `index` of the pattern whose storage
// is `store`. Throws PatternError naming `what` when a regexp group does not compile.
void build_component(Component& out, Storage& store, std::size_t index, std::vector<Part> parts,
                     const Options& options, std::string_view what);

// Parses and compiles one component pattern other than "*" into `out`, its fixed text appended
// to `store`.
void compile_component_pattern(Component& out, Storage& store, std::size_t index,
                               std::string_view input, const Options& options, Canon canon,
                               std::string_view what);
// The same for any component pattern; most components of most patterns are "*", which needs no
// call.
inline void compile_component(Component& out, Storage& store, std::size_t index,
                              std::string_view input, const Options& options, Canon canon,
                              std::string_view what) {
  if (input.size() == 1 && input[0] == '*') {
    out.shape = Component::Shape::any;
    return;
  }
  compile_component_pattern(out, store, index, input, options, canon, what);
}

// Whether `value` is fixed text that canonicalize would return unchanged (a quick, partial test:
// false means "not known to be").
bool already_canonical(Canon canon, std::string_view value);

// Whether a compiled component accepts `value`; `text` is where the pattern's texts begin.
[[gnu::always_inline]] inline bool component_matches(const Component& c, const char* text,
                              const GeneralParts* general, std::size_t index,
                              std::string_view value) {
  const std::string_view fixed(text + c.offset, c.size);
  switch (c.shape) {
    case Component::Shape::any:
      return true;
    case Component::Shape::exact:
      return value == fixed;
    case Component::Shape::head:
      return value.starts_with(fixed) ||
             (c.head_optional && value == fixed.substr(0, c.head_fixed));
    case Component::Shape::general:
      break;
  }
  return general->programs[index].matches(value);
}
bool component_matches(const Component& c, const Storage& store, std::size_t index,
                       std::string_view value);

// Whether the compiled protocol component accepts one of the special schemes.
bool matches_special_scheme(const Component& protocol, const Storage& store);

}  // namespace trellis::url_pattern_detail
