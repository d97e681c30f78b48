// The automaton behind every component pattern that no simple shape describes: its fixed text,
// wildcards and regexp groups, "(\d+)", compiled together into one program that runs without
// backtracking, so matching takes time linear in the value's length times the program's size and
// never recurses. Regexp groups take a subset of ECMAScript syntax.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellis::url_pattern_detail {

class Regexp {
 public:
  enum class Op : std::uint8_t { byte, set, any, split, jump, begin, end, word, not_word, match };
  struct Inst {
    Op op;
    std::uint8_t byte;
    std::uint32_t x, y;  // split: both targets; jump: x; set: x is the set's index
  };
  using ByteSet = std::array<std::uint64_t, 4>;
  // A piece of program whose jump targets count from its own start; one past its end is where
  // it continues.
  using Fragment = std::vector<Inst>;

  // Builds a program from fragments. Every method throws PatternError that starts with the
  // builder's context when the program would grow too large or a regexp does not compile.
  class Builder {
   public:
    explicit Builder(std::string context) : context_(std::move(context)) {}

    Fragment literal(std::string_view text);
    // One or more bytes other than `delimiter` (any bytes when it is 0).
    Fragment segment(char delimiter);
    // Any run of characters but line terminators, the empty run included.
    Fragment anything();
    // The regexp of a regexp group, in ECMAScript syntax; anchors and word boundaries in it see
    // the whole value, as they would inside one regular expression for all of it. Its syntax
    // errors start with `context`.
    Fragment regexp(std::string_view source, std::string_view context);

    Fragment concat(Fragment a, const Fragment& b);
    Fragment optional(const Fragment& a);
    Fragment star(const Fragment& a);
    Fragment plus(const Fragment& a);

    Regexp finish(const Fragment& program);

    const std::string& context() const { return context_; }
    std::vector<ByteSet>& sets() { return sets_; }
    void check_size(std::size_t size) const;

   private:
    std::string context_;
    std::string_view regexp_context_;  // while a regexp group is parsed
    std::vector<ByteSet> sets_;
  };

  // Whether the program matches all of `value`.
  bool matches(std::string_view value) const;

 private:
  std::vector<Inst> program_;
  std::vector<ByteSet> sets_;
};

}  // namespace trellis::url_pattern_detail
