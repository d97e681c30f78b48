// URL patterns in the syntax of the URL Pattern standard: constructor strings such as
// "https://example.com/*" or "http://127.0.0.1:1420/:page", compiled into per-component matchers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/compact_string.hpp"
#include "trellis/url.hpp"

namespace trellis {

// Every failure to parse or compile a pattern; what() says what is wrong.
struct PatternError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The eight component patterns, as texts of their own or as views; an absent component matches
// anything when compiled.
template <class Text>
struct UrlPatternComponents {
  std::optional<Text> protocol;
  std::optional<Text> username;
  std::optional<Text> password;
  std::optional<Text> hostname;
  std::optional<Text> port;
  std::optional<Text> pathname;
  std::optional<Text> search;
  std::optional<Text> hash;

  friend bool operator==(const UrlPatternComponents&, const UrlPatternComponents&) = default;
};

using UrlPatternInit = UrlPatternComponents<std::string>;

// Views into a constructor string or any text that outlives them.
struct UrlPatternParts : UrlPatternComponents<std::string_view> {
  static UrlPatternParts of(const UrlPatternInit& init);
  UrlPatternInit to_init() const;
};

class UrlPattern;

namespace url_pattern_detail {

struct GeneralParts;

// One compiled component. Most components take one of the simple shapes, whose fixed text is a
// slice of the pattern's text; the rest run an automaton of the pattern's general parts.
struct Component {
  enum class Shape : std::uint8_t {
    any,    // matches every value
    exact,  // value == text
    head,   // value starts with text, or (head_optional) equals its first head_fixed bytes
    general,
  };
  Shape shape = Shape::any;
  bool head_optional = false;
  std::uint32_t offset = 0;  // the text: bytes [offset, offset + size) of the pattern's text
  std::uint32_t size = 0;
  std::uint32_t head_fixed = 0;
};

// What the components of one pattern refer to. Copies share the automata: they never change once
// built.
struct Storage {
  CompactString<48> text;
  std::shared_ptr<GeneralParts> general;
};

// Whether two patterns compiled to the same form: the same shape and fixed text in every component,
// and the same automata (shared) or none.
bool same_form(const UrlPattern& a, const UrlPattern& b);

}  // namespace url_pattern_detail

class UrlPattern {
 public:
  // Splits a constructor string into its component patterns, without compiling them. Throws
  // PatternError when the protocol part does not compile.
  static UrlPatternInit parse_constructor_string(std::string_view input);
  // The same split without copying, for the common plain form "scheme://host[:port][/path]" in
  // which nothing could be pattern syntax that moves a component boundary; false for any other
  // text (parse_constructor_string splits those), with `parts` left as it was.
  static bool split_plain_constructor_string(std::string_view input, UrlPatternParts& parts);

  // Compiles a constructor string; it must name a protocol (there is no base URL to take it from).
  static UrlPattern compile(std::string_view constructor_string);
  // Compiles the components of `init`; absent components become "*". A protocol may carry its
  // trailing ':', a search its leading '?' and a hash its leading '#'.
  static UrlPattern compile(const UrlPatternInit& init);
  static UrlPattern compile(const UrlPatternParts& parts);
  // The quick way for the usual grant origin: a plain "scheme://host[:port][path]" of a special
  // scheme other than file, whose scheme, host and port are already canonical (no port of the
  // scheme's own) and whose path is absent, "/", "/*" or "/**". An absent or "/" path, and every
  // component that the text does not name, match anything. nullopt for any other text; for the
  // texts it takes, it gives what compile() gives with those components filled in.
  static std::optional<UrlPattern> compile_plain_origin(std::string_view text);

  // Whether the URL matches every component. A text that does not parse as a URL matches nothing.
  bool test(std::string_view url) const;
  bool test(const Url& url) const;

  UrlPattern(const UrlPattern&) = default;
  UrlPattern& operator=(const UrlPattern&) = default;
  UrlPattern(UrlPattern&&) noexcept = default;
  UrlPattern& operator=(UrlPattern&&) noexcept = default;
  ~UrlPattern();

 private:
  // The components in the order protocol, username, password, hostname, port, pathname, search,
  // hash.
  enum Index { protocol, username, password, hostname, port, pathname, search, hash };

  UrlPattern() = default;
  friend bool url_pattern_detail::same_form(const UrlPattern& a, const UrlPattern& b);

  url_pattern_detail::Storage storage_;
  std::array<url_pattern_detail::Component, 8> components_;
  // One bit per component that does not match everything: test() looks at those only.
  std::uint8_t checked_ = 0;
};

}  // namespace trellis
