// The regular expressions of a pattern's own regexp groups, "(\d+)": a subset of ECMAScript
// syntax compiled to an automaton and run without backtracking, so matching time is linear in
// the value's length times the expression's size and never recurses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trellis::url_pattern_detail {

class Regexp {
 public:
  // Compiles `source`; throws PatternError that starts with `context` when the text is not a
  // regular expression or uses what this engine does not offer (lookaround, backreferences).
  static Regexp compile(std::string_view source, std::string_view context);

  // For each position q of `value`, sets ends[q] when the expression matches value[p, q) for a
  // position p with starts[p] set. Both vectors have value.size() + 1 entries. Anchors and word
  // boundaries see the whole value, as they would inside one regular expression for all of it.
  void reach(std::string_view value, const std::vector<std::uint8_t>& starts,
             std::vector<std::uint8_t>& ends) const;

  // Whether the expression matches all of `value`.
  bool matches(std::string_view value) const;

  enum class Op : std::uint8_t { byte, set, any, split, jump, begin, end, word, not_word, match };
  struct Inst {
    Op op;
    std::uint8_t byte;
    std::uint32_t x, y;  // split: both targets; jump: x; set: x is the set's index
  };
  using ByteSet = std::array<std::uint64_t, 4>;

 private:
  std::vector<Inst> program_;
  std::vector<ByteSet> sets_;
};

}  // namespace trellis::url_pattern_detail
