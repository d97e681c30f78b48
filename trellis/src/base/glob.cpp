// Label-pattern compilation and matching. Matching keeps a single resume point for the last '*'
// seen, which is enough because '*' matches any run: time is O(pattern × label) at worst, never
// exponential.
#include "trellis/glob.hpp"

#include <cstdio>
#include <optional>

namespace trellis {
namespace {

// Decodes UTF-8 strictly (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<std::u32string> decode_utf8(std::string_view text, std::size_t* bad_at = nullptr) {
  // On failure returns nothing and, when bad_at is given, stores the byte offset of the offending
  // sequence's lead byte, even when a later byte in it is the bad one.
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      // The lead byte's payload bits seed cp, and min is the smallest code point that needs this
      // length, so shorter encodings are caught after decoding.
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte (10xxxxxx) or a lead byte of F8 and above starts no sequence.
      if (bad_at) *bad_at = i;
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused rather than read past the end.
    if (i + len > text.size()) {
      if (bad_at) *bad_at = i;
      return std::nullopt;
    }
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        if (bad_at) *bad_at = i;
        return std::nullopt;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    // Worked cases: C0 80 decodes to 0, under the 0x80 minimum; F4 90 80 80 gives 0x110000; ED A0
    // 80 gives the surrogate 0xD800; all three are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      if (bad_at) *bad_at = i;
      return std::nullopt;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Bytes at or above 0x80 pass through unchanged, while control bytes, DEL, the double quote and
// the backslash become \xHH, so a double quote is written as \x22.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", byte);
      out += buf;
    }
  }
  return out + "\"";
}

std::string shown(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return std::string("'") + static_cast<char>(cp) + "'";
  char buf[16];
  // At least four hex digits, so 0xE9 shows as U+00E9 and larger code points take five or six.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

// The pattern is decoded to code points before tokenizing, so the positions named in set errors
// count characters, while a UTF-8 error names a byte offset.
Result<Glob> Glob::compile_tokens(std::string_view pattern) {
  const auto fail = [&](const std::string& why) {
    return err("invalid label pattern " + quoted(pattern) + ": " + why);
  };
  std::size_t bad_at = 0;
  const std::optional<std::u32string> chars = decode_utf8(pattern, &bad_at);
  if (!chars) return fail("invalid UTF-8 at byte " + std::to_string(bad_at));

  Glob glob;
  glob.pattern_.append(pattern);
  const std::u32string& p = *chars;
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'*') {
      // A run of stars matches what one star matches.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::AnyRun) {
        glob.tokens_.push_back(Token{Token::Kind::AnyRun});
      }
      ++i;
    } else if (c == U'?') {
      glob.tokens_.push_back(Token{Token::Kind::AnyOne});
      ++i;
    } else if (c == U'[') {
      const std::size_t open = i;
      Token set{Token::Kind::Set};
      ++i;
      if (i < p.size() && p[i] == U'!') {
        set.negated = true;
        ++i;
      }
      // A ']' right after the opening (or after '!') is a member, so "[]]" is the set of ']'.
      bool first = true;
      bool closed = false;
      while (i < p.size()) {
        if (p[i] == U']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        const char32_t lo = p[i];
        // A '-' makes a range only when something other than ']' follows it, so "[a-]" holds 'a'
        // and '-'.
        if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
          const char32_t hi = p[i + 2];
          if (hi < lo) {
            return fail("the range " + shown(lo) + "-" + shown(hi) + " in the set opened at " +
                        "character " + std::to_string(open) + " runs backwards");
          }
          set.ranges.push_back(Range{lo, hi});
          i += 3;
        } else {
          set.ranges.push_back(Range{lo, lo});
          ++i;
        }
      }
      // "[]" is refused too, since its ']' is taken as a member and nothing closes the set.
      if (!closed) {
        return fail("the '[' at character " + std::to_string(open) + " is never closed by ']'");
      }
      glob.tokens_.push_back(std::move(set));
    } else {
      Token literal{Token::Kind::Literal};
      literal.literal = c;
      glob.tokens_.push_back(std::move(literal));
      ++i;
    }
  }
  return glob;
}

bool Glob::matches_tokens(std::string_view label) const {
  const std::optional<std::u32string> decoded = decode_utf8(label);
  // A label that is not strict UTF-8 matches no pattern.
  if (!decoded) return false;
  const std::u32string& s = *decoded;

  const auto accepts = [](const Token& t, char32_t c) {
    switch (t.kind) {
      case Token::Kind::Literal:
        return t.literal == c;
      case Token::Kind::AnyOne:
        return true;
      case Token::Kind::Set: {
        bool in = false;
        for (const Range& r : t.ranges) {
          if (c >= r.first && c <= r.last) {
            in = true;
            break;
          }
        }
        // Negation flips membership, so [!a-z] accepts a character only outside every range.
        return in != t.negated;
      }
      case Token::Kind::AnyRun:
        break;
    }
    return false;
  };

  std::size_t ti = 0;
  std::size_t si = 0;
  std::optional<std::size_t> star;  // token index just after the last '*'
  std::size_t star_si = 0;          // label position that '*' is currently taken to end at
  while (si < s.size()) {
    // A star first takes zero characters; star and star_si record where to resume if what follows
    // fails.
    if (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) {
      star = ti + 1;
      star_si = si;
      ++ti;
    } else if (ti < tokens_.size() && accepts(tokens_[ti], s[si])) {
      ++ti;
      ++si;
    } else if (star) {
      // Let the last '*' swallow one more character and retry from just after it.
      ti = *star;
      // Trace "a*c" on "abc": the star is met at position 1, 'c' fails against 'b', so the star
      // takes 'b' and the retry from position 2 matches 'c'.
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) ++ti;
  // Stars left at the end match the empty rest, so "ab*" matches "ab".
  return ti == tokens_.size();
}

}  // namespace trellis
