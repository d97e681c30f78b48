// Percent-encoding and decoding, and the UTF-8 repair that lets the parser work on bytes: once
// the input is valid UTF-8, encoding each byte of a code point is the code point's UTF-8 escape.
#include "url_internal.hpp"

namespace trellis::url_detail {

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(set, c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

namespace {

struct LeadByte {
  std::size_t length;    // 0: not a lead byte
  unsigned char lo, hi;  // the range of the first continuation byte
};

LeadByte lead_byte(unsigned char b0) {
  if (b0 < 0x80) return {1, 0, 0};
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b0 >= 0xE1 && b0 <= 0xEF) return {3, 0x80, 0xBF};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  if (b0 == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes from `in[i]` form a valid sequence (`valid` true) or the maximal invalid
// subpart that one U+FFFD replaces (`valid` false).
std::size_t sequence_at(std::string_view in, std::size_t i, bool& valid) {
  LeadByte lead = lead_byte(static_cast<unsigned char>(in[i]));
  valid = false;
  if (lead.length == 0) return 1;
  std::size_t k = 1;
  unsigned char lo = lead.lo, hi = lead.hi;
  while (k < lead.length && i + k < in.size()) {
    auto b = static_cast<unsigned char>(in[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
    ++k;
  }
  valid = k == lead.length;
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view in) {
  unsigned char high = 0;
  for (char c : in) high |= static_cast<unsigned char>(c);
  if (high < 0x80) return true;
  for (std::size_t i = 0; i < in.size();) {
    bool valid;
    i += sequence_at(in, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  for (std::size_t i = 0; i < in.size();) {
    bool valid;
    std::size_t len = sequence_at(in, i, valid);
    if (valid) {
      out.append(in.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

}  // namespace trellis::url_detail

namespace trellis {

std::string percent_decode(std::string_view input) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex(input[i + 1]);
      int lo = hex(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace trellis
