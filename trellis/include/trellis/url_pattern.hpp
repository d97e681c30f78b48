// URL patterns in the syntax of the URL Pattern standard: constructor strings such as
// "https://example.com/*" or "http://127.0.0.1:1420/:page", compiled into per-component matchers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trellis/url.hpp"

namespace trellis {

// Every failure to parse or compile a pattern; what() says what is wrong.
struct PatternError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The eight component patterns; an absent component matches anything when compiled.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

namespace url_pattern_detail {

struct GeneralParts;

// One compiled component. Most components take one of the simple shapes; the rest carry their
// part list, which copies share (it never changes once built).
struct Component {
  enum class Shape : std::uint8_t {
    any,    // matches every value
    exact,  // value == text
    head,   // value starts with text, or (head_optional) equals its first head_fixed bytes
    general,
  };
  Shape shape = Shape::any;
  bool head_optional = false;
  std::size_t head_fixed = 0;
  std::string text;
  std::shared_ptr<const GeneralParts> general;

  bool matches(std::string_view value) const {
    switch (shape) {
      case Shape::any:
        return true;
      case Shape::exact:
        return value == text;
      case Shape::head:
        return value.starts_with(text) ||
               (head_optional && value == std::string_view(text).substr(0, head_fixed));
      case Shape::general:
        break;
    }
    return matches_general(value);
  }
  bool matches_general(std::string_view value) const;
};

}  // namespace url_pattern_detail

class UrlPattern {
 public:
  // Splits a constructor string into its component patterns, without compiling them. Throws
  // PatternError when the protocol part does not compile.
  static UrlPatternInit parse_constructor_string(std::string_view input);

  // Compiles a constructor string; it must name a protocol (there is no base URL to take it from).
  static UrlPattern compile(std::string_view constructor_string);
  // Compiles the components of `init`; absent components become "*". A protocol may carry its
  // trailing ':', a search its leading '?' and a hash its leading '#'. The second form may take
  // over the texts of `init` where they are already canonical, saving their copies.
  static UrlPattern compile(const UrlPatternInit& init);
  static UrlPattern compile(UrlPatternInit&& init);

  // Whether the URL matches every component. A text that does not parse as a URL matches nothing.
  bool test(std::string_view url) const;
  bool test(const Url& url) const;

  UrlPattern(const UrlPattern&) = default;
  UrlPattern& operator=(const UrlPattern&) = default;
  UrlPattern(UrlPattern&&) noexcept = default;
  UrlPattern& operator=(UrlPattern&&) noexcept = default;
  ~UrlPattern();

 private:
  UrlPattern() = default;
  static UrlPattern compile_from(const UrlPatternInit& init, UrlPatternInit* owned);

  url_pattern_detail::Component protocol_, username_, password_, hostname_, port_, pathname_,
      search_, hash_;
  // One bit per component (in the order above) that does not match everything: test() looks at
  // those only.
  std::uint8_t checked_ = 0;
};

}  // namespace trellis
