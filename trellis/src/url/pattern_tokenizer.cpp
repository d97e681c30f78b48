// The pattern tokenizer. Strict mode (component patterns) rejects malformed names, regexp groups
// and a trailing backslash; lenient mode (constructor strings) marks them and carries on, since the
// component that holds them is tokenized strictly later.
#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace trellis::url_pattern_detail {
namespace {

std::size_t code_point_length(std::string_view input, std::size_t i) {
  auto b = static_cast<unsigned char>(input[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return i + len <= input.size() ? len : input.size() - i;  // input is valid UTF-8; belt and braces
}

bool is_name_start(unsigned char c) {
  return url_detail::is_ascii_alpha(c) || c == '_' || c == '$';
}
bool is_name_part(unsigned char c) { return is_name_start(c) || url_detail::is_ascii_digit(c); }

class Tokenizer {
 public:
  // Turns the pattern into tokens stored by index in the caller's vector: count_ is the next free
  // slot and index_ the byte where the current token starts. Every token is written through add(),
  // which advances index_. run() trims the vector to count_ at the end, so anything the vector
  // held before is replaced.
  Tokenizer(std::string_view input, TokenizePolicy policy, std::string_view what,
            std::vector<Token>& out)
      : in_(input), policy_(policy), what_(what), out_(out) {}

  void run() {
    // At most one token per byte, plus the end token.
    out_.resize(in_.size() + 1);
    while (index_ < in_.size()) {
      char c = in_[index_];
      switch (c) {
        case '*':
          add(TokenType::asterisk, index_ + 1, index_, 1);
          continue;
        case '+':
        case '?':
          add(TokenType::other_modifier, index_ + 1, index_, 1);
          continue;
        case '{':
          add(TokenType::open, index_ + 1, index_, 1);
          continue;
        case '}':
          add(TokenType::close, index_ + 1, index_, 1);
          continue;
        case '\\':
          // In lenient mode error() turns the backslash itself into an invalid-char token. Because
          // that token ends the input, the loop stops and the end token follows.
          if (index_ + 1 >= in_.size()) {
            error(index_ + 1, "a trailing backslash escapes nothing");
            continue;
          }
          {
            // The escaped code point is the token's value, but its position is the backslash. For
            // "\*" at offset 3, the value is "*", the position is 3 and scanning resumes at 5.
            std::size_t len = code_point_length(in_, index_ + 1);
            add(TokenType::escaped_char, index_ + 1 + len, index_ + 1, len);
          }
          continue;
        case ':':
          name();
          continue;
        case '(':
          regexp();
          continue;
        default: {
          std::size_t len = code_point_length(in_, index_);
          add(TokenType::character, index_ + len, index_, len);
          continue;
        }
      }
    }
    out_[count_++] = Token{std::string_view(), in_.size(), TokenType::end, 0};
    out_.resize(count_);
  }

 private:
  // The token's position is the start of the whole construct (the ':', '(' or backslash), not
  // value_pos. literal is set only when a character-like token's value is a single byte, so a
  // multi-byte code point leaves it 0.
  void add(TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    std::string_view value = in_.substr(value_pos, value_len);
    char literal = 0;
    if ((type == TokenType::character || type == TokenType::escaped_char ||
         type == TokenType::invalid_char) &&
        value.size() == 1) {
      literal = value[0];
    }
    out_[count_++] = Token{value, index_, type, literal};
    index_ = next;
  }

  // Strict: throws. Lenient: the code point at index_ becomes an invalid-char token and the
  // tokenizer resumes after it.
  void error(std::size_t offending, std::string_view why) {
    if (policy_ == TokenizePolicy::strict) {
      throw PatternError(std::string(what_) + " pattern \"" + std::string(in_) + "\": " +
                         std::string(why) + " (at offset " + std::to_string(offending) + ")");
    }
    // Only the one code point at index_ (the ':' or '(' for names and groups) is consumed, so the
    // rest of a rejected name or group is tokenized again as ordinary characters. With ":é", the
    // ':' becomes invalid-char and 'é' becomes a character token. The offending offset appears
    // only in the strict message.
    std::size_t len = code_point_length(in_, index_);
    add(TokenType::invalid_char, index_ + len, index_, len);
  }

  void name() {
    // The scan starts after ':'. The first byte must be a name-start byte and later ones name-part
    // bytes, and it stops at the first byte that is neither. For ":id2/" the value is "id2", and
    // tokenizing resumes at '/'.
    std::size_t start = index_ + 1, pos = start;
    while (pos < in_.size()) {
      auto c = static_cast<unsigned char>(in_[pos]);
      if (c >= 0x80) {
        // Which non-ASCII code points continue a name is a question of Unicode identifier
        // properties; rather than guess, such patterns are refused.
        error(pos, "a parameter name next to a non-ASCII character is not supported");
        return;
      }
      if (!(pos == start ? is_name_start(c) : is_name_part(c))) break;
      ++pos;
    }
    if (pos == start) {
      error(index_, "':' must be followed by a parameter name");
      return;
    }
    add(TokenType::name, pos, start, pos - start);
  }

  void regexp() {
    // depth counts open parentheses, and an escape skips two bytes so "\)" never closes the group.
    // A nested '(' must be directly followed by '?'.
    std::size_t start = index_ + 1, pos = start;
    int depth = 1;
    while (pos < in_.size()) {
      auto c = static_cast<unsigned char>(in_[pos]);
      if (c >= 0x80) {
        error(pos, "a regexp group may hold only ASCII characters");
        return;
      }
      if (pos == start && c == '?') {
        error(pos, "a regexp group must not start with '?'");
        return;
      }
      if (c == '\\') {
        if (pos + 1 >= in_.size()) {
          error(pos, "a regexp group ends in a backslash");
          return;
        }
        if (static_cast<unsigned char>(in_[pos + 1]) >= 0x80) {
          error(pos + 1, "a regexp group may hold only ASCII characters");
          return;
        }
        pos += 2;
        continue;
      }
      if (c == ')') {
        if (--depth == 0) {
          ++pos;
          break;
        }
      } else if (c == '(') {
        ++depth;
        if (pos + 1 >= in_.size()) {
          error(pos, "unbalanced '(' in a regexp group");
          return;
        }
        if (in_[pos + 1] != '?') {
          error(pos, "a group inside a regexp group must be non-capturing, \"(?\"");
          return;
        }
      }
      ++pos;
    }
    // Reaching the end of input with depth above zero means the outer ')' never came.
    if (depth != 0) {
      error(index_, "unbalanced '('");
      return;
    }
    // pos is already past the closing ')', so one more byte is subtracted. For "(a|b)" at offset
    // 0: start is 1, the ')' is at 4, pos is 5 and len is 3, giving the value "a|b".
    std::size_t len = pos - start - 1;
    if (len == 0) {
      error(index_, "empty regexp group \"()\"");
      return;
    }
    add(TokenType::regexp, pos, start, len);
  }

  std::string_view in_;
  TokenizePolicy policy_;
  std::string_view what_;
  std::vector<Token>& out_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

// A new Tokenizer is used for each call, so no state carries over between calls.
void tokenize(std::string_view input, TokenizePolicy policy, std::string_view what,
              std::vector<Token>& out) {
  Tokenizer(input, policy, what, out).run();
}

}  // namespace trellis::url_pattern_detail
