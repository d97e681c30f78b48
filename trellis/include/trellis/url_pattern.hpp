// URL patterns in the syntax of the URL Pattern standard: constructor strings such as
// "https://example.com/*" or "http://127.0.0.1:1420/:page", compiled into per-component matchers.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
struct Compiled;
}

class UrlPattern {
 public:
  // Splits a constructor string into its component patterns, without compiling them. Throws
  // PatternError when the protocol part does not compile.
  static UrlPatternInit parse_constructor_string(std::string_view input);

  // Compiles a constructor string; it must name a protocol (there is no base URL to take it from).
  static UrlPattern compile(std::string_view constructor_string);
  // Compiles the components of `init`; absent components become "*". A protocol may carry its
  // trailing ':', a search its leading '?' and a hash its leading '#'.
  static UrlPattern compile(const UrlPatternInit& init);

  // Whether the URL matches every component. A text that does not parse as a URL matches nothing.
  bool test(std::string_view url) const;
  bool test(const Url& url) const;

  UrlPattern(const UrlPattern&);
  UrlPattern& operator=(const UrlPattern&);
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  explicit UrlPattern(std::unique_ptr<url_pattern_detail::Compiled> impl);
  std::unique_ptr<url_pattern_detail::Compiled> impl_;
};

}  // namespace trellis
