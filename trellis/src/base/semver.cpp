// Strict SemVer 2.0.0 parsing: exactly "MAJOR.MINOR.PATCH", then optional "-pre.release" and
// "+build.metadata", with nothing before or after.
#include "trellis/semver.hpp"

#include <cstdio>
#include <limits>

namespace trellis {
namespace {

// Digits and the sign '-' count as identifier characters. The '.' and '+' signs do not, so the
// scan in identifiers stops at them and they act as separators.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Printable ASCII as itself in quotes, anything else as \xNN, so that messages stay readable.
std::string shown(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", byte);
  return buf;
}

// Works like shown, but over a whole text. It also escapes '"' and '\' so that the quotes around
// the echoed version stay unambiguous in error messages.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", byte);
      out += buf;
    }
  }
  return out + "\"";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Each helper advances pos_ and returns true, or stores a message in reason_ and returns false.
  // run wraps the first such message with the quoted input, so parsing stops at the first fault.
  Result<SemVer> run() {
    if (text_.empty()) return fail("the text is empty");
    SemVer v;
    if (!number("major", v.major)) return fail(reason_);
    if (!expect_dot("major")) return fail(reason_);
    if (!number("minor", v.minor)) return fail(reason_);
    if (!expect_dot("minor")) return fail(reason_);
    if (!number("patch", v.patch)) return fail(reason_);
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      if (!identifiers(true, v.pre)) return fail(reason_);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      if (!identifiers(false, v.build)) return fail(reason_);
    }
    // The identifier loops stop only at the end or at a '+' they hand on, so anything left
    // follows the patch number directly.
    if (pos_ < text_.size()) {
      return fail("unexpected character " + shown(text_[pos_]) + " at byte " +
                  std::to_string(pos_) + " after the patch number; expected '-', '+' or the end");
    }
    return v;
  }

 private:
  Err<Error> fail(const std::string& why) const {
    return err("invalid semantic version " + quoted(text_) + ": " + why);
  }

  // Accumulates decimal digits into a 64-bit value. A digit overflows when value > (max - digit) /
  // 10. For example, with value 1844674407370955161, digit 6 gives (max-6)/10 =
  // 1844674407370955160, so it overflows. Digit 5 gives 1844674407370955161, which is not
  // exceeded, so the value reaches max exactly.
  bool number(const char* name, std::uint64_t& out) {
    if (pos_ >= text_.size()) return set_reason(std::string("the ") + name + " number is missing");
    if (!is_digit(text_[pos_])) {
      return set_reason("unexpected character " + shown(text_[pos_]) + " at byte " +
                        std::to_string(pos_) + " where the " + name + " number should begin");
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    // Overflow only sets the flag and the loop keeps consuming digits. This lets the leading-zero
    // check below see the whole number and take precedence.
    bool overflow = false;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++pos_;
    }
    // A lone "0" passes, but "01" or "00" fails because the scan took more than one digit starting
    // with '0'.
    if (text_[start] == '0' && pos_ - start > 1) {
      return set_reason(std::string("the ") + name + " number has a leading zero");
    }
    if (overflow) return set_reason(std::string("the ") + name + " number does not fit in 64 bits");
    out = value;
    return true;
  }

  bool expect_dot(const char* after) {
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      return true;
    }
    if (pos_ >= text_.size()) {
      return set_reason(std::string("the text ends after the ") + after +
                        " number; expected three numbers MAJOR.MINOR.PATCH");
    }
    return set_reason("unexpected character " + shown(text_[pos_]) + " at byte " +
                      std::to_string(pos_) + " after the " + after + " number; expected '.'");
  }

  // Dot-separated identifiers up to '+' (pre-release only) or the end.
  bool identifiers(bool pre_release, std::string& out) {
    const char* kind = pre_release ? "pre-release" : "build";
    // The stored text runs from the first identifier to the stop point, inner dots included. The
    // leading '-' or '+' is excluded, since the caller already stepped past it.
    const std::size_t start = pos_;
    while (true) {
      const std::size_t begin = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view ident = text_.substr(begin, pos_ - begin);
      // A '+' ends only the pre-release part. In the build part it is an invalid character, so
      // "1.0.0+a+b" fails here.
      const bool at_separator =
          pos_ >= text_.size() || text_[pos_] == '.' || (pre_release && text_[pos_] == '+');
      if (!at_separator) {
        return set_reason("invalid character " + shown(text_[pos_]) + " at byte " +
                          std::to_string(pos_) + " in the " + kind +
                          " part; identifiers use only [0-9A-Za-z-]");
      }
      // This catches "1.0.0-", "1.0.0-a..b", "1.0.0-a." and "1.0.0-+x", each of which leaves a
      // zero-length identifier.
      if (ident.empty()) return set_reason(std::string("empty ") + kind + " identifier");
      // Only all-digit pre-release identifiers are checked. "01" fails, while "0", "0a" and build
      // identifiers such as "+007" pass.
      if (pre_release && ident.size() > 1 && ident[0] == '0' &&
          ident.find_first_not_of("0123456789") == std::string_view::npos) {
        return set_reason("numeric pre-release identifier " + quoted(ident) +
                          " has a leading zero");
      }
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      break;
    }
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // Always returns false, so a failing helper can report and fail in one statement.
  bool set_reason(std::string why) {
    reason_ = std::move(why);
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string reason_;
};

}  // namespace

// A fresh Parser per call, because the parser carries its scan position and reason as state.
Result<SemVer> SemVer::parse(std::string_view text) { return Parser(text).run(); }

// Empty pre and build parts are omitted. Major 1, minor 2, patch 3 with pre "rc.1" gives
// "1.2.3-rc.1".
std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace trellis
