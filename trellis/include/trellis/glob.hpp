// Label patterns for windows and web views: the whole label must match. '*' stands for any run of
// characters, '?' for one character, "[...]" for one character of a set (ranges such as "a-z"
// allowed) and "[!...]" for one character outside it. A pattern without these is plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/compact_string.hpp"
#include "trellis/result.hpp"

namespace trellis {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern) {
    // Window labels are almost always plain ASCII text, which needs no tokens at all.
    for (char c : pattern) {
      if (static_cast<unsigned char>(c) >= 0x80 || c == '*' || c == '?' || c == '[') {
        return compile_tokens(pattern);
      }
    }
    Glob glob;
    glob.pattern_.append(pattern);
    return glob;
  }

  bool matches(std::string_view label) const {
    return tokens_.empty() ? label == pattern_.view() : matches_tokens(label);
  }
  std::string_view pattern() const { return pattern_.view(); }

  friend bool operator==(const Glob& a, const Glob& b) { return a.pattern_ == b.pattern_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun, Set };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    bool negated = false;      // Set only
    char32_t literal = 0;      // Literal only
    std::vector<Range> ranges; // Set only
  };

  Glob() = default;
  // Patterns with wildcards, sets or non-ASCII text.
  static Result<Glob> compile_tokens(std::string_view pattern);
  bool matches_tokens(std::string_view label) const;

  CompactString<16> pattern_;
  // Empty for plain ASCII text (no '*', '?' or '['), which matches by a byte comparison; any
  // other pattern has at least one token.
  std::vector<Token> tokens_;
};

}  // namespace trellis
