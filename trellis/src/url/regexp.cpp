// The component automaton: fragments for fixed text and wildcards, a compiler for regexp groups,
// and the simulation that runs a program. Regexp groups follow ECMAScript in
// its strict (unicode-flag) form over ASCII: alternation, groups (capturing, non-capturing and
// named, all of which only group here), the quantifiers * + ? {n} {n,} {n,m} and their lazy forms,
// classes with ranges, the escapes \d \D \w \W \s \S \t \n \v \f \r \0 \xHH \uHHHH \u{H} \cX and
// escaped syntax characters, the anchors ^ $ and the word boundaries \b \B. Lookaround and
// backreferences, which no automaton without backtracking can offer, are refused.
#include "regexp.hpp"

#include <string>

#include "trellis/url_pattern.hpp"
#include "url_internal.hpp"

namespace trellis::url_pattern_detail {
namespace {

using Inst = Regexp::Inst;
using Op = Regexp::Op;
using ByteSet = Regexp::ByteSet;
using Fragment = Regexp::Fragment;

// Enforced by check_size() on every fragment the builder and parser produce, so {n,m} expansion
// cannot grow a program without bound.
constexpr std::size_t kMaxProgram = 65536;  // instructions, after repetitions are expanded
constexpr int kMaxDepth = 64;               // nested groups
constexpr unsigned kMaxRepeat = 1000;       // bounds of {n,m}

// A ByteSet holds one bit per byte value: bit c&63 of word c>>6. For 'A' (65), that is bit 1 of
// word 1.
void add(ByteSet& set, unsigned char c) { set[c >> 6] |= std::uint64_t{1} << (c & 63); }
void add_range(ByteSet& set, unsigned lo, unsigned hi) {
  for (unsigned c = lo; c <= hi; ++c) add(set, static_cast<unsigned char>(c));
}
bool has(const ByteSet& set, unsigned char c) { return (set[c >> 6] >> (c & 63)) & 1u; }
void add_all(ByteSet& to, const ByteSet& from) {
  for (int i = 0; i < 4; ++i) to[i] |= from[i];
}
// Every bit of all 256 is flipped, so \D, \W, \S and negated classes also match bytes 0x80 and
// above.
ByteSet complement(const ByteSet& set) {
  ByteSet out;
  for (int i = 0; i < 4; ++i) out[i] = ~set[i];
  return out;
}

ByteSet digits() {
  ByteSet s{};
  add_range(s, '0', '9');
  return s;
}
ByteSet word_chars() {
  ByteSet s = digits();
  add_range(s, 'a', 'z');
  add_range(s, 'A', 'Z');
  add(s, '_');
  return s;
}
ByteSet spaces() {
  // The ASCII members of ECMAScript's white space and line terminators.
  ByteSet s{};
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) add(s, c);
  return s;
}

bool is_word(unsigned char c) { return url_detail::is_ascii_alnum(c) || c == '_'; }

// Fragments address jump and split targets from their own first instruction, and a target equal to
// the fragment's size means "leave the fragment". Appending at offset shifts those targets so they
// stay correct in the larger program.
void relocate(Fragment& into, const Fragment& from, std::size_t offset) {
  for (Inst inst : from) {
    if (inst.op == Op::split || inst.op == Op::jump) {
      inst.x += static_cast<std::uint32_t>(offset);
      inst.y += static_cast<std::uint32_t>(offset);
    }
    into.push_back(inst);
  }
}

// A recursive descent parser (disjunction, alternative, term, atom) that builds fragments with the
// builder. Each class or escape set is appended to the builder's set list, and its index is stored
// in the set instruction's x.
class Parser {
 public:
  Parser(std::string_view source, std::string_view context, Regexp::Builder& builder)
      : src_(source), context_(context), builder_(builder), sets_(builder.sets()) {}

  Fragment parse() {
    Fragment f = disjunction();
    // disjunction() stops at a ')' it cannot close, so any input left at top level is a stray ')'.
    if (pos_ < src_.size()) fail("unmatched ')'");
    return f;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw PatternError(std::string(context_) + ": " + why + " (at offset " + std::to_string(pos_) +
                       " of \"" + std::string(src_) + "\")");
  }

  void check_size(std::size_t size) const { builder_.check_size(size); }

  bool at_end() const { return pos_ >= src_.size(); }
  char peek() const { return src_[pos_]; }

  Fragment disjunction() {
    Fragment left = alternative();
    while (!at_end() && peek() == '|') {
      ++pos_;
      Fragment right = alternative();
      Fragment both;
      // Layout: split to the left branch at 1 or the right at left.size()+2; left; a jump past the
      // right branch; right. For "a|b": split 1,3; byte a; jump 4; byte b; the exit is 4.
      both.push_back(Inst{Op::split, 0, 1, static_cast<std::uint32_t>(left.size() + 2)});
      relocate(both, left, 1);
      both.push_back(
          Inst{Op::jump, 0, static_cast<std::uint32_t>(left.size() + 2 + right.size()), 0});
      relocate(both, right, left.size() + 2);
      check_size(both.size());
      left = std::move(both);
    }
    return left;
  }

  Fragment alternative() {
    Fragment seq;
    // An empty alternative yields an empty fragment, which matches the empty string.
    while (!at_end() && peek() != '|' && peek() != ')') {
      Fragment t = term();
      std::size_t offset = seq.size();
      relocate(seq, t, offset);
      check_size(seq.size());
    }
    return seq;
  }

  Fragment single(Op op, unsigned char byte = 0, std::uint32_t x = 0) {
    return Fragment{Inst{op, byte, x, 0}};
  }

  Fragment set_fragment(const ByteSet& set) {
    sets_.push_back(set);
    return single(Op::set, 0, static_cast<std::uint32_t>(sets_.size() - 1));
  }

  // \b and \B are handled before atom() because escape() rejects 'b' outside a class.
  Fragment term() {
    char c = peek();
    // Assertions take no quantifier.
    if (c == '^' || c == '$') {
      ++pos_;
      no_quantifier();
      return single(c == '^' ? Op::begin : Op::end);
    }
    if (c == '\\' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'b' || src_[pos_ + 1] == 'B')) {
      bool boundary = src_[pos_ + 1] == 'b';
      pos_ += 2;
      no_quantifier();
      return single(boundary ? Op::word : Op::not_word);
    }
    Fragment atom = this->atom();
    return quantified(std::move(atom));
  }

  void no_quantifier() {
    if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) {
      fail("an assertion cannot be repeated");
    }
  }

  Fragment atom() {
    char c = peek();
    // fail() never returns, so the quantifier and brace cases cannot fall through. '|' and ')'
    // never reach here because alternative() stops before them.
    switch (c) {
      case '.': {
        ++pos_;
        return single(Op::any);
      }
      case '(':
        return group();
      case '[':
        return set_fragment(char_class());
      case '\\':
        return escape_atom();
      case '*':
      case '+':
      case '?':
        fail(std::string("nothing to repeat before '") + c + "'");
      case '{':
      case '}':
      case ']':
        fail(std::string("a lone '") + c + "' must be escaped");
      default:
        ++pos_;
        return single(Op::byte, static_cast<unsigned char>(c));
    }
  }

  // Named, non-capturing and plain groups all produce just their inner fragment. A name is word
  // characters or '$', must not start with a digit, and must end at '>'. depth_ bounds the
  // recursion at kMaxDepth.
  Fragment group() {
    ++pos_;  // '('
    if (src_.substr(pos_, 2) == "?=" || src_.substr(pos_, 2) == "?!" ||
        src_.substr(pos_, 3) == "?<=" || src_.substr(pos_, 3) == "?<!") {
      fail("lookaround assertions are not supported");
    }
    if (src_.substr(pos_, 2) == "?:") {
      pos_ += 2;
    } else if (src_.substr(pos_, 2) == "?<") {
      pos_ += 2;
      std::size_t start = pos_;
      while (!at_end() && (is_word(static_cast<unsigned char>(peek())) || peek() == '$')) ++pos_;
      if (pos_ == start || at_end() || peek() != '>' ||
          url_detail::is_ascii_digit(static_cast<unsigned char>(src_[start]))) {
        fail("invalid group name");
      }
      ++pos_;
    } else if (!at_end() && peek() == '?') {
      fail("invalid group");
    }
    if (++depth_ > kMaxDepth) fail("groups are nested too deeply");
    Fragment inner = disjunction();
    --depth_;
    if (at_end() || peek() != ')') fail("unterminated group");
    ++pos_;
    return inner;
  }

  // The value of a hex number of exactly `count` digits at pos_, or -1.
  long hex_digits(std::size_t count) {
    // pos_ moves only on success, so a failed read leaves the offset at the escape's digits. For
    // "41" the value is 0x41.
    if (pos_ + count > src_.size()) return -1;
    long v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto d = static_cast<unsigned char>(src_[pos_ + i]);
      if (!url_detail::is_ascii_hex(d)) return -1;
      v = v * 16 + (url_detail::is_ascii_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    pos_ += count;
    return v;
  }

  // One escaped character (after the backslash) as a set: a class escape, or one code point
  // (a set with at most one byte: code points beyond ASCII never occur in canonical values).
  // `in_class` admits \b (backspace) and \-.
  ByteSet escape(bool in_class, bool& single_char) {
    // single_char is false only for class escapes, which lets a class reject them as range bounds.
    // A code point of 0x80 or above yields an empty set, which matches nothing.
    if (at_end()) fail("a backslash at the end");
    char c = src_[pos_++];
    single_char = false;
    switch (c) {
      case 'd':
        return digits();
      case 'D':
        return complement(digits());
      case 'w':
        return word_chars();
      case 'W':
        return complement(word_chars());
      case 's':
        return spaces();
      case 'S':
        return complement(spaces());
      default:
        break;
    }
    single_char = true;
    ByteSet s{};
    auto one = [&](long cp) {
      if (cp >= 0 && cp < 0x80) add(s, static_cast<unsigned char>(cp));
      return s;
    };
    switch (c) {
      case 't':
        return one('\t');
      case 'n':
        return one('\n');
      case 'v':
        return one('\v');
      case 'f':
        return one('\f');
      case 'r':
        return one('\r');
      case '0':
        if (!at_end() && url_detail::is_ascii_digit(static_cast<unsigned char>(peek()))) {
          fail("octal escapes are not allowed");
        }
        return one(0);
      case 'x': {
        long v = hex_digits(2);
        if (v < 0) fail("\\x needs two hex digits");
        return one(v);
      }
      case 'u': {
        if (!at_end() && peek() == '{') {
          ++pos_;
          long v = 0;
          std::size_t start = pos_;
          while (!at_end() && url_detail::is_ascii_hex(static_cast<unsigned char>(peek()))) {
            auto d = static_cast<unsigned char>(peek());
            v = v * 16 + (url_detail::is_ascii_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
            if (v > 0x10FFFF) fail("\\u{...} beyond U+10FFFF");
            ++pos_;
          }
          if (pos_ == start || at_end() || peek() != '}') fail("malformed \\u{...}");
          ++pos_;
          return one(v);
        }
        long v = hex_digits(4);
        if (v < 0) fail("\\u needs four hex digits");
        return one(v);
      }
      case 'c': {
        if (at_end() || !url_detail::is_ascii_alpha(static_cast<unsigned char>(peek()))) {
          fail("\\c needs a letter");
        }
        // The letter's low five bits: 'J' (0x4A) gives 10, a line feed.
        return one(src_[pos_++] & 31);
      }
      case 'b':
        if (in_class) return one('\b');
        break;
      case '-':
        if (in_class) return one('-');
        break;
      case 'k':
        fail("backreferences are not supported");
      case 'p':
      case 'P':
        fail("Unicode property escapes are not supported");
      default:
        break;
    }
    // Only syntax characters may be escaped for themselves. Any other letter or sign fails, and
    // pos_ is stepped back so the message points at it.
    if (c >= '1' && c <= '9') fail("backreferences are not supported");
    if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
      return one(static_cast<unsigned char>(c));
    }
    --pos_;
    fail(std::string("invalid escape \\") + c);
  }

  Fragment escape_atom() {
    ++pos_;  // '\'
    bool single_char;
    ByteSet s = escape(false, single_char);
    return set_fragment(s);
  }

  ByteSet char_class() {
    ++pos_;  // '['
    bool negate = !at_end() && peek() == '^';
    if (negate) ++pos_;
    ByteSet s{};
    while (true) {
      if (at_end()) fail("unterminated character class");
      if (peek() == ']') {
        ++pos_;
        break;
      }
      bool lo_single;
      ByteSet lo = class_atom(lo_single);
      // A '-' forms a range only when something other than ']' follows it, so in "[a-]" the '-' is
      // literal.
      if (!at_end() && peek() == '-' && pos_ + 1 < src_.size() && src_[pos_ + 1] != ']') {
        ++pos_;
        bool hi_single;
        ByteSet hi = class_atom(hi_single);
        if (!lo_single || !hi_single) fail("a class escape cannot bound a range");
        int a = first(lo), b = first(hi);
        // An empty bound comes from an escape beyond ASCII. The range is dropped and the class
        // keeps going.
        if (a < 0 || b < 0) continue;  // a code point beyond ASCII: nothing here can match
        if (a > b) fail("range out of order in character class");
        add_range(s, static_cast<unsigned>(a), static_cast<unsigned>(b));
      } else {
        add_all(s, lo);
      }
    }
    return negate ? complement(s) : s;
  }

  // The lowest byte in the set, or -1 for an empty set.
  static int first(const ByteSet& s) {
    for (int c = 0; c < 256; ++c) {
      if (has(s, static_cast<unsigned char>(c))) return c;
    }
    return -1;
  }

  ByteSet class_atom(bool& single_char) {
    // Any byte but ']' (handled by the caller) is literal here, including '[', '.' and '^'.
    char c = src_[pos_++];
    if (c == '\\') return escape(true, single_char);
    single_char = true;
    ByteSet s{};
    add(s, static_cast<unsigned char>(c));
    return s;
  }

  // Repetition is expanded rather than counted: min copies of the atom, then either a star or
  // max-min optional copies. a{2,4} becomes a, a, split+a, split+a, which is 6 instructions.
  Fragment quantified(Fragment atom) {
    if (at_end()) return atom;
    unsigned min = 0, max = 0;
    bool unbounded = false;
    char c = peek();
    if (c == '*') {
      min = 0;
      unbounded = true;
      ++pos_;
    } else if (c == '+') {
      min = 1;
      unbounded = true;
      ++pos_;
    } else if (c == '?') {
      min = 0;
      max = 1;
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      min = number();
      if (!at_end() && peek() == ',') {
        ++pos_;
        if (!at_end() && peek() == '}') {
          unbounded = true;
        } else {
          max = number();
        }
      } else {
        max = min;
      }
      if (at_end() || peek() != '}') fail("malformed {} quantifier");
      ++pos_;
      if (!unbounded && max < min) fail("numbers out of order in {} quantifier");
    } else {
      return atom;
    }
    // The lazy '?' is consumed and ignored. matches() only asks whether some path accepts, and
    // laziness does not change that.
    if (!at_end() && peek() == '?') ++pos_;  // lazy: the same strings match
    if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) {
      fail("nothing to repeat");
    }

    Fragment out;
    for (unsigned i = 0; i < min; ++i) out = builder_.concat(std::move(out), atom);
    if (unbounded) {
      out = builder_.concat(std::move(out), builder_.star(atom));
    } else {
      Fragment maybe = builder_.optional(atom);
      for (unsigned i = min; i < max; ++i) out = builder_.concat(std::move(out), maybe);
    }
    return out;
  }

  // The bound is checked after each digit, so the value cannot overflow unsigned before it is
  // refused.
  unsigned number() {
    std::size_t start = pos_;
    unsigned v = 0;
    while (!at_end() && url_detail::is_ascii_digit(static_cast<unsigned char>(peek()))) {
      v = v * 10 + static_cast<unsigned>(peek() - '0');
      if (v > kMaxRepeat) fail("a repeat count above " + std::to_string(kMaxRepeat));
      ++pos_;
    }
    if (pos_ == start) fail("malformed {} quantifier");
    return v;
  }

  std::string_view src_;
  std::string_view context_;
  Regexp::Builder& builder_;
  std::vector<ByteSet>& sets_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// The threads of the automaton at one position: each instruction at most once.
class ThreadSet {
 public:
  explicit ThreadSet(std::size_t size) : stamp_(size, 0) {}
  void clear() {
    ++generation_;
    pcs_.clear();
  }
  bool mark(std::uint32_t pc) {
    if (stamp_[pc] == generation_) return false;
    stamp_[pc] = generation_;
    return true;
  }
  void keep(std::uint32_t pc) { pcs_.push_back(pc); }
  const std::vector<std::uint32_t>& pcs() const { return pcs_; }
  void swap(ThreadSet& other) noexcept {
    stamp_.swap(other.stamp_);
    pcs_.swap(other.pcs_);
    std::swap(generation_, other.generation_);
  }

 private:
  std::vector<std::uint32_t> stamp_;
  std::vector<std::uint32_t> pcs_;
  std::uint32_t generation_ = 1;
};

}  // namespace

// ---- building ----

void Regexp::Builder::check_size(std::size_t size) const {
  // While a regexp group is being parsed, regexp_context_ names that group. Otherwise the
  // builder's own context_ is reported.
  if (size > kMaxProgram) {
    throw PatternError((regexp_context_.empty() ? context_ : std::string(regexp_context_)) +
                       ": the pattern is too large once its repetitions are expanded");
  }
}

Fragment Regexp::Builder::literal(std::string_view text) {
  Fragment f;
  f.reserve(text.size());
  for (char c : text) f.push_back(Inst{Op::byte, static_cast<std::uint8_t>(c), 0, 0});
  check_size(f.size());
  return f;
}

// One or more bytes from a set holding every byte but the delimiter. A zero delimiter excludes
// nothing.
Fragment Regexp::Builder::segment(char delimiter) {
  ByteSet s{};
  for (int i = 0; i < 4; ++i) s[i] = ~std::uint64_t{0};
  if (delimiter != 0) {
    auto d = static_cast<unsigned char>(delimiter);
    s[d >> 6] &= ~(std::uint64_t{1} << (d & 63));
  }
  sets_.push_back(s);
  return plus(Fragment{Inst{Op::set, 0, static_cast<std::uint32_t>(sets_.size() - 1), 0}});
}

Fragment Regexp::Builder::anything() { return star(Fragment{Inst{Op::any, 0, 0, 0}}); }

Fragment Regexp::Builder::regexp(std::string_view source, std::string_view context) {
  // While the group is parsed, a program grown too large is the group's fault.
  struct Scope {
    std::string_view& slot;
    // Runs even when the parser throws, so a later size error is never blamed on a finished group.
    ~Scope() { slot = std::string_view(); }
  } scope{regexp_context_};
  regexp_context_ = context;
  return Parser(source, context, *this).parse();
}

Fragment Regexp::Builder::concat(Fragment a, const Fragment& b) {
  check_size(a.size() + b.size());
  // b is appended with its targets shifted by a.size(), so b's exit becomes the exit of the whole
  // fragment.
  relocate(a, b, a.size());
  return a;
}

Fragment Regexp::Builder::optional(const Fragment& a) {
  // split body, end; body
  check_size(a.size() + 1);
  Fragment out;
  out.reserve(a.size() + 1);
  // A split to the body at 1 or past it at a.size()+1, so the body may be skipped.
  out.push_back(Inst{Op::split, 0, 1, static_cast<std::uint32_t>(a.size() + 1)});
  relocate(out, a, 1);
  return out;
}

Fragment Regexp::Builder::star(const Fragment& a) {
  // L: split body, end; body; jump L
  check_size(a.size() + 2);
  Fragment out;
  out.reserve(a.size() + 2);
  out.push_back(Inst{Op::split, 0, 1, static_cast<std::uint32_t>(a.size() + 2)});
  relocate(out, a, 1);
  // Jump 0 targets the split at the start of this fragment. Later relocation shifts it along with
  // everything else.
  out.push_back(Inst{Op::jump, 0, 0, 0});
  return out;
}

Fragment Regexp::Builder::plus(const Fragment& a) {
  // L: body; split L, end
  check_size(a.size() + 1);
  Fragment out = a;
  // Target 0 loops back to the body's first instruction, and a.size()+1 leaves the loop.
  out.push_back(Inst{Op::split, 0, 0, static_cast<std::uint32_t>(a.size() + 1)});
  return out;
}

Regexp Regexp::Builder::finish(const Fragment& program) {
  Regexp re;
  re.program_ = program;
  // match sits just past every fragment's exit, so a thread reaches it only by finishing the whole
  // program.
  re.program_.push_back(Inst{Op::match, 0, 0, 0});
  re.sets_ = std::move(sets_);
  return re;
}

// ---- running ----

bool Regexp::matches(std::string_view value) const {
  const std::size_t n = value.size();
  ThreadSet current(program_.size()), next(program_.size());
  std::vector<std::uint32_t> stack;

  // Follows the non-consuming instructions from `pc` at position i.
  auto close = [&](ThreadSet& set, std::uint32_t pc, std::size_t i) {
    stack.push_back(pc);
    while (!stack.empty()) {
      std::uint32_t p = stack.back();
      stack.pop_back();
      if (!set.mark(p)) continue;
      const Inst& inst = program_[p];
      switch (inst.op) {
        case Op::jump:
          stack.push_back(inst.x);
          break;
        case Op::split:
          stack.push_back(inst.y);
          stack.push_back(inst.x);
          break;
        case Op::begin:
          if (i == 0) stack.push_back(p + 1);
          break;
        case Op::end:
          if (i == n) stack.push_back(p + 1);
          break;
        case Op::word:
        case Op::not_word: {
          // For "ab" at i=2, the byte before is a word byte and there is none after, so \b passes
          // there and \B does not.
          bool before = i > 0 && is_word(static_cast<unsigned char>(value[i - 1]));
          bool after = i < n && is_word(static_cast<unsigned char>(value[i]));
          if ((before != after) == (inst.op == Op::word)) stack.push_back(p + 1);
          break;
        }
        default:
          set.keep(p);
          break;
      }
    }
  };

  current.clear();
  close(current, 0, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // With no live threads no later byte can help, so the scan stops early.
    if (current.pcs().empty()) return false;
    auto c = static_cast<unsigned char>(value[i]);
    next.clear();
    for (std::uint32_t pc : current.pcs()) {
      const Inst& inst = program_[pc];
      bool consumes = (inst.op == Op::byte && inst.byte == c) ||
                      (inst.op == Op::set && has(sets_[inst.x], c)) ||
                      (inst.op == Op::any && c != '\n' && c != '\r');
      if (consumes) close(next, pc + 1, i + 1);
    }
    current.swap(next);
  }
  // After the last byte only threads that reached match count.
  for (std::uint32_t pc : current.pcs()) {
    if (program_[pc].op == Op::match) return true;
  }
  return false;
}

}  // namespace trellis::url_pattern_detail
